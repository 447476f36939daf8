/*
 * Creates and keeps two values per data folder in the server_meta table: a public anonymous key
 * shaped as a JWT and a random signing secret. ensure_keys reads both, makes only the ones still
 * missing and writes them back with an upsert, so later starts return what the first start stored.
 * The HMAC secret used to sign the anonymous key is made inside make_anon_key and never stored.
 */
#include "server/db/meta.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <ctime>
#include <stdexcept>

namespace tovrik::server::db {

namespace {

// Encodes without '=' padding: each full 3-byte group becomes four characters, and a 1- or 2-byte
// tail becomes 2 or 3 characters, so 32 bytes give 43 characters.
std::string base64url(const unsigned char* data, size_t size) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == size) {
    const unsigned v = data[i] << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
  } else if (i + 2 == size) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
  }
  return out;
}

std::string b64(const std::string& s) {
  return base64url(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string random_secret() {
  unsigned char bytes[32];
  // RAND_bytes returns 1 only on success, so anything else throws rather than encode an unfilled
  // buffer.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return base64url(bytes, sizeof bytes);
}

// The anonymous key has the shape clients expect: an HS256 JSON Web Token whose role is
// "anon". It is public (it goes into every page's config); it grants nothing by itself.
std::string make_anon_key() {
  const std::string secret = random_secret();
  const std::string header = b64(R"({"alg":"HS256","typ":"JWT"})");
  // Expiry is ten 365-day years after issue, 315,360,000 seconds later.
  const long long iat = static_cast<long long>(std::time(nullptr));
  const std::string payload =
      b64(R"({"iss":"tovrik-server","role":"anon","iat":)" + std::to_string(iat) +
          R"(,"exp":)" + std::to_string(iat + 10LL * 365 * 86400) + "}");
  const std::string signing_input = header + "." + payload;
  unsigned char mac[32];
  unsigned int mac_len = 0;
  // HMAC-SHA256 over "header.payload", keyed with the secret's base64url text, gives 32 bytes that
  // become the token's third segment.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac,
       &mac_len);
  return signing_input + "." + base64url(mac, mac_len);
}

}  // namespace

std::string meta_value(Connection& conn, const std::string& key) {
  auto v = conn.scalar("SELECT value FROM server_meta WHERE key = ?", {key});
  // A missing row and a non-text value both give an empty string, which ensure_keys reads as not
  // yet made.
  return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : std::string();
}

void set_meta_value(Connection& conn, const std::string& key, const std::string& value) {
  Statement stmt(conn.handle(),
                 "INSERT INTO server_meta (key, value) VALUES (?, ?) "
                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  stmt.bind_all({key, value});
  // One step runs the upsert, so writing an existing key replaces its value instead of failing on
  // the key conflict.
  stmt.step();
}

std::pair<std::string, std::string> ensure_keys(Connection& conn) {
  std::string anon = meta_value(conn, "anon_key");
  std::string secret = meta_value(conn, "signing_secret");
  if (anon.empty()) {
    anon = make_anon_key();
    set_meta_value(conn, "anon_key", anon);
  }
  if (secret.empty()) {
    secret = random_secret();
    set_meta_value(conn, "signing_secret", secret);
  }
  return {anon, secret};
}

}  // namespace tovrik::server::db
