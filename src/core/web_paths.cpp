/*
 * Helpers for serving the bundled pages. `asset_path_for` maps a URL path to an asset path or
 * rejects it. `mime_type_for` picks a content type from the extension, and `page_security_headers`
 * is a fixed header list built once. `page_etag` derives a validator from the body, and
 * `etag_matches` tests it against an `If-None-Match` list, so a caller can answer "not modified"
 * when any listed tag matches.
 */
#include "core/web_paths.h"

#include <array>
#include <cstdio>
#include <functional>
#include <utility>

namespace tovrik {

// A path not starting with `/` is refused. A trailing slash serves the folder's index: `/maps/`
// gives `/maps/index.html`, and `/` gives `/index.html`.
std::optional<std::string> asset_path_for(std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  std::string path(url_path);
  if (path.back() == '/') path += "index.html";
  for (char c : path) {
    // Percent escapes are refused rather than decoded, so an encoded `..` or separator can never
    // appear after this check.
    if (c == '\0' || c == '\\' || c == '%') return std::nullopt;
  }
  // Every segment must be a plain name: no "", ".", ".." or hidden files.
  size_t start = 1;
  // Checks each segment, including the last. `/a//b`, `/.env` and `/a/../b` all give `nullopt`.
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string_view seg =
        std::string_view(path).substr(start, (end == std::string::npos ? path.size() : end) - start);
    if (seg.empty() || seg.front() == '.') return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return path;
}

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".pbf", "application/x-protobuf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  }};
  // A dot counts only after the last slash, so `/dir.v2/file` has no extension and gets the
  // generic type. The match is case-sensitive, so `.PNG` is not found.
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = path.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (suffix == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// Built on first use and shared by every later call.
const std::vector<std::pair<std::string, std::string>>& page_security_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "frame-ancestors 'self'"},
      {"X-Frame-Options", "SAMEORIGIN"},
  };
  return headers;
}

std::string page_etag(std::string_view body) {
  char tag[48];
  // The tag is the body's hash padded to 16 hex digits and the body's size in hex, inside quotes.
  // It is at most 36 characters with the terminator, within the 48-byte buffer.
  std::snprintf(tag, sizeof tag, "\"%016zx-%zx\"", std::hash<std::string_view>{}(body), body.size());
  return tag;
}

// Items are comma-separated and trimmed. `*` matches any tag, and a `W/` prefix is ignored on both
// sides, so `W/"x"` matches `"x"`. Empty items are skipped.
bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  const auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  const auto opaque = [](std::string_view s) { return s.substr(0, 2) == "W/" ? s.substr(2) : s; };
  while (!if_none_match.empty()) {
    const size_t comma = if_none_match.find(',');
    const auto tag = trim(if_none_match.substr(0, comma));
    if (tag == "*" || (!tag.empty() && opaque(tag) == opaque(etag))) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace tovrik
