/*
 * Implements the Request and Response helpers, plus the percent-decoding and query parsing the
 * listener uses when it builds a Request. Header names compare without case through Caseless, the
 * ordering of the request's header multimap. Form parts are cut out of the complete body by their
 * boundary. Lookups return an empty string when nothing matches, which cannot be told apart from
 * an empty value.
 */
#include "server/http/message.h"

#include <strings.h>

#include <algorithm>

namespace tovrik::server::http {

// Makes "Content-Type" and "content-type" equal keys, so equal_range finds both.
bool Caseless::operator()(const std::string& a, const std::string& b) const {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

// `index` picks among repeated headers in the multimap's insertion order: 0 is the first, 1 the
// second. An index past the last gives an empty string.
std::string Request::get_header_value(const std::string& name, size_t index) const {
  auto [lo, hi] = headers.equal_range(name);
  for (auto it = lo; it != hi; ++it, --index) {
    if (index == 0) return it->second;
  }
  return {};
}

std::string Request::get_param_value(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

bool Request::is_multipart_form_data() const {
  const std::string type = get_header_value("Content-Type");
  // A prefix match, so parameters such as "; boundary=..." may follow.
  return ::strncasecmp(type.c_str(), "multipart/form-data", 19) == 0;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of `name=` in a header like `form-data; name="file"; filename="a.jpg"`.
std::string attribute(std::string_view header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    const size_t semi = header.find(';', pos);
    std::string_view item = trim(header.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    pos = semi == std::string_view::npos ? header.size() : semi + 1;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim(item.substr(0, eq)));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (key != name) continue;
    std::string_view value = trim(item.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

}  // namespace

// Parts sharing a name are all kept. When a part is cut short, the loop stops and returns the
// parts already parsed.
std::multimap<std::string, FormPart> Request::form_parts() const {
  std::multimap<std::string, FormPart> out;
  const std::string boundary = attribute(get_header_value("Content-Type"), "boundary");
  if (boundary.empty()) return out;
  const std::string delimiter = "--" + boundary;
  std::string_view rest(body);
  size_t at = rest.find(delimiter);
  if (at == std::string_view::npos) return out;
  rest.remove_prefix(at + delimiter.size());
  // A CRLF after a delimiter means another part follows. The closing delimiter is followed by
  // "--", which ends the loop.
  while (rest.substr(0, 2) == "\r\n") {
    rest.remove_prefix(2);
    const size_t head_end = rest.find("\r\n\r\n");
    if (head_end == std::string_view::npos) break;
    FormPart part;
    std::string_view head = rest.substr(0, head_end);
    while (!head.empty()) {
      const size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      const size_t colon = line.find(':');
      // Header lines without a colon are ignored.
      if (colon == std::string_view::npos) continue;
      const std::string name(trim(line.substr(0, colon)));
      const std::string_view value = trim(line.substr(colon + 1));
      if (::strcasecmp(name.c_str(), "Content-Disposition") == 0) {
        part.name = attribute(value, "name");
        part.filename = attribute(value, "filename");
      } else if (::strcasecmp(name.c_str(), "Content-Type") == 0) {
        part.content_type = std::string(value);
      }
    }
    rest.remove_prefix(head_end + 4);
    const size_t end = rest.find("\r\n" + delimiter);
    if (end == std::string_view::npos) break;
    part.content = std::string(rest.substr(0, end));
    // Skips the CRLF and the delimiter, leaving either "\r\n" for the next part or "--" at the
    // end.
    rest.remove_prefix(end + 2 + delimiter.size());
    out.emplace(part.name, std::move(part));
  }
  return out;
}

// Replaces the first case-insensitive match in place, so header order is kept; otherwise the
// header is appended.
void Response::set_header(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers) {
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string Response::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

void Response::set_content(std::string content, const std::string& type) {
  body = std::move(content);
  set_header("Content-Type", type);
}

void Response::set_redirect(const std::string& location) {
  status = 302;
  set_header("Location", location);
}

// A '%' counts only when two hex digits follow; otherwise it is copied as is. For example, "%G1"
// stays "%G1".
std::string decode_url(std::string_view text, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        // For example, "%2F" gives 2*16+15 = 47, which is '/'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

// The query splits on '&', and empty items are skipped. A key without '=' gets an empty value, and
// both sides are decoded with '+' as a space. For example, "a=1&&b&c=x+y" gives a=1, b="" and c="x
// y".
std::multimap<std::string, std::string> parse_query(std::string_view query) {
  std::multimap<std::string, std::string> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      out.emplace(decode_url(item, true), "");
    } else {
      out.emplace(decode_url(item.substr(0, eq), true), decode_url(item.substr(eq + 1), true));
    }
  }
  return out;
}

}  // namespace tovrik::server::http
