/*
 * Parses an OSRM-style HTTP request: a path of service, version, profile and coordinates, plus
 * query options. Coordinates are lon,lat pairs separated by ";" or a polyline(...) or
 * polyline6(...) block. Options are checked against the service and stored as raw decoded key and
 * value pairs in order; option, flag, per_coordinate and indices read and check them later. Every
 * failure throws OsrmError with an OSRM code and a message naming a position where it has one.
 */
#include "routing/osrm/request.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "routing/osrm/polyline.h"

namespace tovrik::routing::osrm {

namespace {

// Always returns at least one part: empty text gives one empty part, and "a;;b" gives three.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

[[noreturn]] void malformed(size_t position) {
  throw OsrmError("InvalidQuery", "Query string malformed close to position " + std::to_string(position));
}

// The options each service takes; anything else is refused as a malformed query.
bool known_option(ServiceKind s, std::string_view key) {
  // These options are accepted by every service; the switch adds each service's own.
  for (const char* k : {"bearings", "radiuses", "generate_hints", "hints", "approaches", "exclude", "snapping",
                        "skip_waypoints"}) {
    if (key == k) return true;
  }
  auto any_of = [&](std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      if (key == k) return true;
    }
    return false;
  };
  switch (s) {
    case ServiceKind::Route:
      return any_of({"alternatives", "steps", "annotations", "geometries", "overview", "continue_straight"});
    case ServiceKind::Trip:
      return any_of({"roundtrip", "source", "destination", "steps", "annotations", "geometries", "overview"});
    case ServiceKind::Table:
      return any_of({"sources", "destinations", "annotations"});
    case ServiceKind::Nearest:
      return any_of({"number"});
  }
  return false;
}

std::vector<Position> read_coordinates(std::string_view text, size_t offset) {
  std::vector<Position> out;
  for (const char* prefix : {"polyline(", "polyline6("}) {
    const std::string_view p(prefix);
    if (text.substr(0, p.size()) != p) continue;
    if (text.back() != ')') malformed(offset + text.size());
    // "polyline(" is 9 characters and means precision 5; "polyline6(" means 6.
    const auto decoded = decode_polyline(text.substr(p.size(), text.size() - p.size() - 1), p.size() == 9 ? 5 : 6);
    // An empty polyline is refused as well as an undecodable one.
    if (!decoded || decoded->empty()) malformed(offset + p.size());
    for (const auto& [lon, lat] : *decoded) out.push_back({lon, lat});
    return out;
  }
  // at tracks each pair's start, so "1,2;x" fails at position 4.
  size_t at = offset;
  for (std::string_view pair : split(text, ';')) {
    const size_t comma = pair.find(',');
    // A pair without a comma fails; in "1,2,3" the latitude text "2,3" does not read as a number.
    const auto lon = comma == std::string_view::npos ? std::nullopt : read_number(pair.substr(0, comma));
    const auto lat = comma == std::string_view::npos ? std::nullopt : read_number(pair.substr(comma + 1));
    if (!lon || !lat) malformed(at);
    out.push_back({*lon, *lat});
    at += pair.size() + 1;
  }
  return out;
}

}  // namespace

bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Two hex digits must follow "%": "%20" becomes a space, while "%4" at the end and "%zz" fail;
    // "+" is kept as it is.
    if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      return false;
    }
    int value = 0;
    std::from_chars(in.data() + i + 1, in.data() + i + 3, value, 16);
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return true;
}

std::optional<double> read_number(std::string_view text) {
  // Fixed format refuses exponents such as "1e5"; isfinite below refuses "inf" and "nan", which
  // from_chars still reads.
  if (text.empty() || text.size() > 64) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

const std::string* OsrmRequest::option(std::string_view key) const {
  // Linear search; parse_request refuses repeated keys, so the first match is the only one.
  for (const auto& [k, v] : options) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool OsrmRequest::flag(std::string_view key, bool fallback) const {
  const std::string* v = option(key);
  if (!v) return fallback;
  if (*v == "true") return true;
  if (*v == "false") return false;
  // Any other text, such as "1" or "yes", is refused.
  throw OsrmError("InvalidQuery", std::string(key) + " must be true or false");
}

std::vector<std::string> OsrmRequest::per_coordinate(std::string_view key) const {
  const std::string* v = option(key);
  if (!v) return {};
  std::vector<std::string> out;
  for (auto part : split(*v, ';')) out.emplace_back(part);
  // With two coordinates "a;b" passes; an empty value is one empty part and fails for any other
  // count than one.
  if (out.size() != coordinates.size()) {
    throw OsrmError("InvalidOptions", "Number of " + std::string(key) + " does not match number of coordinates");
  }
  return out;
}

std::vector<size_t> OsrmRequest::indices(std::string_view key) const {
  std::vector<size_t> out;
  const std::string* v = option(key);
  // An absent option or "all" selects every coordinate in order.
  if (!v || *v == "all") {
    for (size_t i = 0; i < coordinates.size(); ++i) out.push_back(i);
    return out;
  }
  for (auto part : split(*v, ';')) {
    size_t i = 0;
    const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), i);
    // from_chars for size_t takes no sign, so "-1" fails; the empty check refuses "1;;2".
    if (ec != std::errc() || p != part.data() + part.size() || part.empty()) {
      throw OsrmError("InvalidQuery", std::string(key) + " must be all or indices separated by ;");
    }
    if (i >= coordinates.size()) {
      throw OsrmError("InvalidOptions", std::string(key) + " index " + std::to_string(i) + " is not a coordinate");
    }
    out.push_back(i);
  }
  return out;
}

OsrmRequest parse_request(std::string_view path, std::string_view query) {
  std::string decoded_path;
  // Decoding comes before splitting, so an encoded "/" also separates path parts.
  if (!percent_decode(path, decoded_path)) throw OsrmError("InvalidUrl", "URL string malformed close to position 0");
  std::string_view p = decoded_path;
  if (p.empty() || p.front() != '/') throw OsrmError("InvalidUrl", "URL string malformed close to position 0");
  const auto parts = split(p.substr(1), '/');
  // "/route/v1/driving/1,2;3,4" gives the four parts route, v1, driving and the coordinate text.
  if (parts.size() != 4 || parts[3].empty()) {
    throw OsrmError("InvalidUrl", "URL string malformed close to position " + std::to_string(p.size()));
  }
  OsrmRequest r;
  if (parts[0] == "route") r.service = ServiceKind::Route;
  else if (parts[0] == "table") r.service = ServiceKind::Table;
  else if (parts[0] == "trip") r.service = ServiceKind::Trip;
  else if (parts[0] == "nearest") r.service = ServiceKind::Nearest;
  else throw OsrmError("InvalidService", "Service " + std::string(parts[0].substr(0, 64)) + " not found!");
  if (parts[1] != "v1") throw OsrmError("InvalidVersion", "Please use API version 1");
  // The empty profile starts after "/", the service and "/v1/", so for route the position is 5 + 5
  // = 10.
  if (parts[2].empty()) throw OsrmError("InvalidUrl", "URL string malformed close to position " + std::to_string(parts[0].size() + 5));

  std::string_view coordinates = parts[3];
  // ".json" is stripped only when something precedes it.
  if (coordinates.size() > 5 && coordinates.substr(coordinates.size() - 5) == ".json") {
    coordinates.remove_suffix(5);
  }
  r.coordinates = read_coordinates(coordinates, 0);
  for (const auto& c : r.coordinates) {
    // The range check runs after parsing, so a readable value off the globe gives InvalidValue
    // rather than a malformed query.
    if (std::abs(c.lon) > 180 || std::abs(c.lat) > 90) throw OsrmError("InvalidValue", "Invalid coordinate value.");
  }

  size_t at = coordinates.size() + 1;
  // An empty query is skipped since split would give one empty item without "=" and fail.
  if (!query.empty()) {
    for (std::string_view item : split(query, '&')) {
      const size_t eq = item.find('=');
      std::string key, value;
      if (eq == std::string_view::npos || !percent_decode(item.substr(0, eq), key) ||
          !percent_decode(item.substr(eq + 1), value) || !known_option(r.service, key) || r.option(key)) {
        malformed(at);
      }
      r.options.emplace_back(std::move(key), std::move(value));
      at += item.size() + 1;
    }
  }
  return r;
}

}  // namespace tovrik::routing::osrm
