#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrik::server::storage {

// The two buckets and who may do what with them.
inline constexpr const char* kWaypointPhotos = "waypoint-photos";   // public read
inline constexpr const char* kStopProofPhotos = "stop-proof-photos";  // private, keys "<team id>/..."

bool is_known_bucket(std::string_view bucket);
bool is_public_bucket(std::string_view bucket);

// An object key is accepted only when it can name nothing outside its bucket's folder:
// "/"-separated segments, none empty, "." or "..", no backslash, no control character, valid
// UTF-8, a bounded length, and no hidden (dot-led) segment. Gives the cleaned key or nothing.
std::optional<std::string> checked_object_key(std::string_view key);

// First segment of a key ("<team id>" for proof photos).
std::string first_segment(std::string_view key);
// The key as a URL path: each segment percent-encoded, the slashes kept.
std::string encode_object_key(std::string_view key);

}  // namespace tovrik::server::storage
