#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::server::auth {

// Credential verifier text: "pbkdf2-sha256$<iterations>$<salt, base64>$<digest, base64>" with a
// 16-byte salt and a 32-byte PBKDF2-HMAC-SHA-256 digest; a PIN's verifier has "pin<digits>$" in
// front. The same text is made and checked by the pages.
inline constexpr int kDefaultIterations = 600000;

struct Verifier {
  int pin_digits = 0;  // 0 when not a PIN verifier
  int iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> digest;
};

std::optional<Verifier> parse_verifier(std::string_view text);
std::string make_verifier(std::string_view secret, int iterations = kDefaultIterations);
// True only for a non-empty secret whose digest under the stored salt and count matches
// (compared in constant time).
bool matches_verifier(std::string_view secret, std::string_view verifier_text);

std::string base64_encode(const std::vector<unsigned char>& data);
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace tovrik::server::auth
