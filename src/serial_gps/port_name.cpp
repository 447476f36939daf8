/*
 * Checks a port name purely as text against three allowed shapes under /dev, without touching the
 * file system. is_serial_port_name picks the shape by prefix. It then hands the rest either to
 * plain_segments or to a digits-only check.
 */
#include "serial_gps/port_name.h"

#include <algorithm>

namespace tovrik::serial_gps {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Non-empty segments with no "." or ".." and no control characters.
bool plain_segments(std::string_view rest) {
  if (rest.empty()) return false;
  size_t start = 0;
  // The loop runs while start <= size, so a trailing "/" yields a final empty segment and is
  // refused. For "usb/", "usb" passes, then start is 4 and the empty segment fails.
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find('/', start), rest.size());
    const auto segment = rest.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char ch : segment) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7f) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

bool is_serial_port_name(std::string_view name) {
  if (starts_with(name, "/dev/tty")) {
    const auto rest = name.substr(8);  // "/dev/tty" alone is the controlling terminal
    // Only one level below /dev is allowed. "/dev/ttyUSB0" passes and "/dev/tty/x" does not, while
    // "/dev/tty" alone leaves an empty rest that plain_segments refuses.
    return rest.find('/') == std::string_view::npos && plain_segments(rest);
  }
  if (starts_with(name, "/dev/serial/")) return plain_segments(name.substr(12));
  if (starts_with(name, "/dev/pts/")) {
    const auto rest = name.substr(9);
    // Only a non-empty run of digits is allowed, as in "/dev/pts/3".
    return !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

}  // namespace tovrik::serial_gps
