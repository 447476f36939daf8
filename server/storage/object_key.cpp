/*
 * Checks, splits and URL-encodes storage object keys, and says which buckets exist and which are
 * public. checked_object_key walks the key one '/'-separated segment at a time and rejects it at
 * the first bad segment or byte.
 */
#include "server/storage/object_key.h"

#include <cctype>

#include "core/utf8.h"

namespace tovrik::server::storage {

bool is_known_bucket(std::string_view bucket) {
  return bucket == kWaypointPhotos || bucket == kStopProofPhotos;
}

bool is_public_bucket(std::string_view bucket) { return bucket == kWaypointPhotos; }

// Example: "a/b.jpg" passes as two segments; "a//b" fails on the empty middle segment, "a/" on the
// empty last one, and "a/.x" on the dot-led segment, a rule that also covers "." and "..".
std::optional<std::string> checked_object_key(std::string_view key) {
  if (key.empty() || key.size() > 1024 || !tovrik::is_valid_utf8(key)) return std::nullopt;
  size_t start = 0;
  for (;;) {
    const size_t end = key.find('/', start);
    // When no slash is left, the segment runs to the end of the key.
    const std::string_view seg = key.substr(start, end == std::string_view::npos ? key.npos : end - start);
    if (seg.empty() || seg.size() > 255 || seg == "." || seg == ".." || seg.front() == '.') return std::nullopt;
    for (char c : seg) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == '\\') return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(key);
}

// With no slash, find gives npos and substr returns the whole key.
std::string first_segment(std::string_view key) {
  const size_t slash = key.find('/');
  return std::string(key.substr(0, slash));
}

std::string encode_object_key(std::string_view key) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    // Unreserved characters and '/' pass unchanged. Every other byte, including each byte of a
    // multi-byte UTF-8 character, becomes %XX in upper-case hex, so "a b" becomes "a%20b".
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace tovrik::server::storage
