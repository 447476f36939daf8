#include "core/web_paths.h"

#include <array>
#include <utility>

namespace tovrik {

std::optional<std::string> asset_path_for(std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  std::string path(url_path);
  if (path.back() == '/') path += "index.html";
  for (char c : path) {
    if (c == '\0' || c == '\\' || c == '%') return std::nullopt;
  }
  // Every segment must be a plain name: no "", ".", ".." or hidden files.
  size_t start = 1;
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

const std::vector<std::pair<std::string, std::string>>& page_security_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "frame-ancestors 'self'"},
      {"X-Frame-Options", "SAMEORIGIN"},
  };
  return headers;
}

}  // namespace tovrik
