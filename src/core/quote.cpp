#include "core/quote.h"

#include <cstdio>
#include <cstring>

#include "core/utf8.h"

namespace tovrik {

namespace {

void append_hex_escape(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

void append_escaped(std::string& out, std::string_view text, bool escape_quote) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = utf8_sequence_length(text, i);
    // One bad byte is shown and skipped, and decoding resumes at the next byte.
    if (len == 0) {  // not UTF-8: show the raw byte
      append_hex_escape(out, "\\x%02x", c);
      ++i;
      continue;
    }
    if (len > 1) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      // In log text a quote cannot end anything, so it stays unescaped there.
      case '"': out += escape_quote ? "\\\"" : "\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_hex_escape(out, "\\u{%x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string escape_for_log(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

std::string quote_path(const std::filesystem::path& path) { return quote_text(path.native()); }

// For example, `ENOENT` gives the system's text followed by " (os error 2)" on Linux.
std::string os_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace tovrik
