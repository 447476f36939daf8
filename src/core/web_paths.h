#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrik {

// Maps a request path to the asset it names: "/" and paths ending in "/" get "index.html".
// Gives nothing for paths that could leave the asset root (dot segments, backslashes, NUL,
// percent-encoded separators) or name a hidden file.
std::optional<std::string> asset_path_for(std::string_view url_path);

// Content type by file extension; "application/octet-stream" for unknown ones.
std::string mime_type_for(std::string_view path);

// Headers on every answer that serves the pages: the browser must not guess types, and no
// page of another origin may frame ours (clickjacking).
const std::vector<std::pair<std::string, std::string>>& page_security_headers();

// A strong validator for a page file, from its bytes, so an edited file always gets a new one.
// Pages are answered `no-cache` with it: the browser asks every time and gets 304 without the
// body while its copy is current.
std::string page_etag(std::string_view body);

// Whether an If-None-Match header names `etag` (a list, "*", weak tags compare by their value).
bool etag_matches(std::string_view if_none_match, std::string_view etag);

}  // namespace tovrik
