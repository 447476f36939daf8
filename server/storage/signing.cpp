/*
 * Makes and checks signed tokens of the form "<expiry>.<64 hex digits>", where the digits are an
 * HMAC-SHA-256 over bucket, key, version and expiry. Signing and checking share message_for, so
 * both hash exactly the same bytes.
 */
#include "server/storage/signing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <cstdio>

namespace tovrik::server::storage {

namespace {

// SHA-256 yields 32 bytes, printed as 64 lower-case hex digits.
std::string mac_hex(const std::string& secret, const std::string& message) {
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", mac[i]);
    out += buf;
  }
  return out;
}

// NUL bytes separate the fields, so moving text from one field to the next changes the message:
// bucket "ab" with key "c" signs differently from bucket "a" with key "bc".
std::string message_for(const std::string& bucket, const std::string& key, const std::string& version,
                        int64_t expires) {
  std::string m = bucket;
  m += '\0';
  m += key;
  m += '\0';
  m += version;
  m += '\0';
  m += std::to_string(expires);
  return m;
}

}  // namespace

std::string sign_object(const std::string& secret, const std::string& bucket, const std::string& key,
                        const std::string& version, int64_t expires_at_unix) {
  return std::to_string(expires_at_unix) + "." + mac_hex(secret, message_for(bucket, key, version, expires_at_unix));
}

bool verify_signed_object(const std::string& secret, const std::string& bucket, const std::string& key,
                          const std::string& version, const std::string& token, int64_t now_unix) {
  const size_t dot = token.find('.');
  if (dot == std::string::npos) return false;
  int64_t expires = 0;
  // The expiry must be all of the text before the first dot, read as a decimal integer, so
  // "12x.ab" is rejected.
  auto [p, ec] = std::from_chars(token.data(), token.data() + dot, expires);
  if (ec != std::errc() || p != token.data() + dot) return false;
  const std::string expected = mac_hex(secret, message_for(bucket, key, version, expires));
  const std::string given = token.substr(dot + 1);
  // Lengths are compared first because CRYPTO_memcmp compares a fixed number of bytes. It takes
  // the same time whichever bytes differ.
  if (given.size() != expected.size()) return false;
  if (CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) return false;
  // The token is valid strictly before its expiry: with expires 100, now 99 passes and now 100
  // fails.
  return now_unix < expires;
}

}  // namespace tovrik::server::storage
