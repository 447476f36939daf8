#pragma once

#include <cstdint>
#include <string>

namespace tovrik::server::storage {

// Signed read URLs: the token binds bucket, key, the object's version and expiry with an
// HMAC-SHA-256 under the data folder's secret, so it cannot be moved to another object or to a
// later version at the same key, nor extended.
std::string sign_object(const std::string& secret, const std::string& bucket, const std::string& key,
                        const std::string& version, int64_t expires_at_unix);
// True when the token was made for this version of this object and has not expired at `now_unix`.
bool verify_signed_object(const std::string& secret, const std::string& bucket, const std::string& key,
                          const std::string& version, const std::string& token, int64_t now_unix);

}  // namespace tovrik::server::storage
