/*
 * Makes and checks PBKDF2-HMAC-SHA-256 verifier text. parse_verifier splits it on '$' and strips
 * an optional PIN prefix. It accepts only a bounded count, a 16-byte salt and a 32-byte digest.
 * matches_verifier recomputes the digest from that salt and count and compares in constant time.
 * The base64 helpers read URL-safe or unpadded text but write standard padded text.
 */
#include "server/auth/verifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>

namespace tovrik::server::auth {

namespace {

// Bounds on a stored count: below, the verifier is too weak to trust; above, checking it
// would let a crafted verifier tie up the server.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(sep, start);
    // Empty pieces are kept: "a$$b" gives three parts, and empty text gives one empty part.
    parts.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::optional<int> parse_int(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects empty text, trailing characters, overflow and any leading zero, so "0" and "0600000"
  // fail. A minus sign parses, and the callers' ranges then reject the value.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || s.front() == '0') return std::nullopt;
  return v;
}

std::vector<unsigned char> pbkdf2(std::string_view secret, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> out(32);
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

}  // namespace

std::string base64_encode(const std::vector<unsigned char>& data) {
  // EVP_EncodeBlock writes a terminating NUL, hence the extra byte, and returns the length without
  // it: 16 bytes give 24 characters, 32 give 44.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  std::string s(text);
  // Maps the URL-safe alphabet to the standard one, then pads to a multiple of four, so 22
  // characters get "==" appended.
  for (auto& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (s.size() % 4 != 0) s += '=';
  if (s.empty()) return std::vector<unsigned char>{};
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) {
      return std::nullopt;
    }
  }
  std::vector<unsigned char> out(s.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                                static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: 24 characters ending in "==" decode to 18, and
  // subtracting 2 gives 16.
  size_t pad = 0;
  if (s.size() >= 1 && s[s.size() - 1] == '=') ++pad;
  if (s.size() >= 2 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::optional<Verifier> parse_verifier(std::string_view text) {
  auto parts = split(text, '$');
  Verifier v;
  // An optional "pin4$" to "pin6$" prefix makes five parts; stripping it lets the rest parse like
  // any other verifier.
  if (parts.size() == 5 && parts[0].size() > 3 && parts[0].substr(0, 3) == "pin") {
    auto digits = parse_int(parts[0].substr(3));
    if (!digits || *digits < 4 || *digits > 6) return std::nullopt;
    v.pin_digits = *digits;
    parts.erase(parts.begin());
  }
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return std::nullopt;
  auto iterations = parse_int(parts[1]);
  if (!iterations || *iterations < kMinIterations || *iterations > kMaxIterations) return std::nullopt;
  auto salt = base64_decode(parts[2]);
  auto digest = base64_decode(parts[3]);
  if (!salt || !digest || salt->size() != 16 || digest->size() != 32) return std::nullopt;
  v.iterations = *iterations;
  v.salt = std::move(*salt);
  v.digest = std::move(*digest);
  return v;
}

std::string make_verifier(std::string_view secret, int iterations) {
  // An empty secret yields empty text instead of a verifier, and matches_verifier never accepts
  // empty text.
  if (secret.empty()) return "";
  std::vector<unsigned char> salt(16);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("no random bytes");
  }
  const auto digest = pbkdf2(secret, salt, iterations);
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + base64_encode(salt) + "$" +
         base64_encode(digest);
}

bool matches_verifier(std::string_view secret, std::string_view verifier_text) {
  if (secret.empty() || verifier_text.empty()) return false;
  const auto v = parse_verifier(verifier_text);
  if (!v) return false;
  const auto digest = pbkdf2(secret, v->salt, v->iterations);
  // Both digests are 32 bytes, as parse_verifier requires, so the comparison covers each in full.
  return CRYPTO_memcmp(digest.data(), v->digest.data(), digest.size()) == 0;
}

}  // namespace tovrik::server::auth
