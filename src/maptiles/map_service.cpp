/*
 * Answers the map client's requests for one region from the files that build_map wrote.
 * MapService::load reads the manifest's map section, opens the MBTiles file, derives TileJSON from
 * its metadata, and keeps the sprite files and existing glyph ranges in memory. handle routes each
 * path to the style, the TileJSON, a tile, a sprite or a glyph range. Every answer except errors
 * and empty-area tiles carries an ETag built on etag_base_, and cached turns it into a 304 when
 * If-None-Match names it. Tiles stored gzip-compressed go out as stored when the client accepts
 * gzip, and are inflated otherwise.
 */
#include "maptiles/map_service.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "maptiles/glyphs.h"
#include "maptiles/map_build.h"

namespace tovrik::maptiles {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// handle strips these prefixes and passes the rest of the path to tile, the sprite lookup and
// glyphs.
constexpr const char* kTilePrefix = "/planet/";
constexpr const char* kSpritePrefix = "/sprites/ofm_f384/";
constexpr const char* kFontPrefix = "/fonts/";
// One day for tiles, one week for sprites and glyph ranges.
constexpr const char* kDataCache = "public, max-age=86400";
constexpr const char* kAssetCache = "public, max-age=604800";
// The style and TileJSON name the address the client used, so they are checked every time.
constexpr const char* kAddressedCache = "no-cache";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

// A whole number made of digits only (no sign, no spaces), below `limit`.
bool parse_number(std::string_view text, uint64_t limit, uint64_t& out) {
  // At most ten digits keeps the value within uint64_t, so from_chars cannot overflow. Example:
  // "14" with limit 31 passes, while "31", "+1" and " 1" fail.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out < limit;
}

MapAnswer plain(int status, std::string text) {
  // Error texts are marked no-store, so caches never keep them.
  return MapAnswer{status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}, std::move(text)};
}

std::string gunzip(const std::string& in) {
  z_stream zs{};
  // 16 + MAX_WBITS asks zlib for the gzip wrapper. Any inflate error or truncated stream yields an
  // empty string.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

// A vector tile with one empty layer: what a tile of the region that holds no feature (open sea,
// an empty field) is. A tile of no layers would be zero bytes, which caches refuse as failure.
const std::string& empty_tile() {
  // Built once on first use and shared by every empty tile.
  static const std::string tile = [] {
    std::string layer;
    layer += '\x78';  // version = 2
    layer += '\x02';
    layer += '\x0a';  // name = "water"
    layer += '\x05';
    layer += "water";
    layer += '\x28';  // extent = 4096
    layer += "\x80\x20";
    return std::string("\x1a") + static_cast<char>(layer.size()) + layer;
  }();
  return tile;
}

bool is_gzip(const std::string& bytes) { return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b'; }

// An answer that may be cached by its ETag.
MapAnswer cached(std::string body, std::string type, const char* cache_control, const std::string& etag,
                 std::string_view if_none_match) {
  MapAnswer a;
  a.headers = {{"Cache-Control", cache_control}, {"ETag", etag}};
  // Only an exact match or "*" produces 304. The 304 keeps Cache-Control and ETag but has no type
  // or body.
  if (!if_none_match.empty() && (if_none_match == etag || if_none_match == "*")) {
    a.status = 304;
    return a;
  }
  a.headers.emplace_back("Content-Type", std::move(type));
  a.body = std::move(body);
  return a;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// A missing or unparsable entry gives fallback.
double number_at(const std::vector<std::string>& parts, size_t i, double fallback) {
  if (i >= parts.size()) return fallback;
  try {
    return std::stod(parts[i]);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string part; std::getline(ss, part, sep);) out.push_back(part);
  return out;
}

}  // namespace

const std::vector<std::string>& MapService::prefixes() {
  // The path prefixes this service answers; handle answers 404 for any path under them it does not
  // know.
  static const std::vector<std::string> list = {"/styles/", "/planet", "/sprites/", "/fonts/"};
  return list;
}

std::unique_ptr<MapService> MapService::load(const fs::path& region_dir, const json& manifest, std::string style) {
  // A manifest without a map section gives null rather than an error.
  if (!manifest.is_object() || !manifest.contains("map") || !manifest["map"].is_object()) return nullptr;
  const json& section = manifest["map"];
  std::unique_ptr<MapService> s(new MapService());
  s->tiles_ = std::make_unique<MbTiles>(region_dir / section.value("tiles", kTilesFile));
  s->style_ = std::move(style);
  // The hash of the section's text, cut to 48 bits. A rebuild writes a new built_at, so the ETags
  // of a rebuilt region almost surely change.
  s->etag_base_ = std::to_string(std::hash<std::string>{}(section.dump()) & 0xFFFFFFFFFFFF);

  const json meta = s->tiles_->metadata();
  auto text = [&](const char* key, const char* fallback) {
    return meta.contains(key) ? meta[key].get<std::string>() : std::string(fallback);
  };
  // Each text value goes through number_at as a one-element list, so unparsable text falls back
  // too.
  s->minzoom_ = static_cast<int>(number_at({text("minzoom", "0")}, 0, 0));
  s->maxzoom_ = static_cast<int>(number_at({text("maxzoom", "14")}, 0, 14));
  const auto bounds = split(text("bounds", "-180,-85.0511,180,85.0511"), ',');
  const auto center = split(text("center", ""), ',');
  // Bounds are west, south, east, north. A missing center is the middle of the bounds at maxzoom,
  // so the default bounds give 0, 0 at zoom 14.
  const double w = number_at(bounds, 0, -180), so = number_at(bounds, 1, -85.0511), e = number_at(bounds, 2, 180),
               n = number_at(bounds, 3, 85.0511);
  json tj = {{"tilejson", "3.0.0"},
             {"name", manifest.value("name", "region")},
             {"scheme", "xyz"},
             {"format", "pbf"},
             {"minzoom", s->minzoom_},
             {"maxzoom", s->maxzoom_},
             {"bounds", {w, so, e, n}},
             {"center", {number_at(center, 0, (w + e) / 2), number_at(center, 1, (so + n) / 2), number_at(center, 2, s->maxzoom_)}},
             {"attribution", "© OpenStreetMap contributors"}};
  if (meta.contains("json")) {
    // vector_layers come from the JSON text stored in the metadata; unparsable text leaves them
    // out.
    const json layers = json::parse(meta["json"].get<std::string>(), nullptr, false);
    if (layers.is_object() && layers.contains("vector_layers")) tj["vector_layers"] = layers["vector_layers"];
  }
  s->tile_json_ = std::move(tj);
  s->west_ = w;
  s->south_ = so;
  s->east_ = e;
  s->north_ = n;

  const fs::path sprites = region_dir / section.value("sprites", std::string(kSpritesDir) + "/" + kSpriteName);
  // All four sprite files are required: read_file throws when one is missing, and load fails with
  // it.
  for (const char* suffix : {".json", ".png", "@2x.json", "@2x.png"}) {
    const std::string name = sprites.filename().string() + suffix;
    s->sprites_[name] = read_file(sprites.parent_path() / name);
  }
  const fs::path fonts = region_dir / section.value("fonts", kFontsDir);
  for (const auto& stack : section.value("font_stacks", json::array())) {
    if (!stack.is_string()) continue;
    const std::string name = stack.get<std::string>();
    auto& ranges = s->fonts_[name];
    std::error_code ec;
    // Every possible range is probed, 256 in all, from 0-255 to 65280-65535; only those present on
    // disk are kept.
    for (uint32_t start = 0; start <= kLastRangeStart; start += kRangeSize) {
      const fs::path file = fonts / name / (range_name(start) + ".pbf");
      if (fs::is_regular_file(file, ec)) ranges[start] = read_file(file);
    }
  }
  return s;
}

MapAnswer MapService::handle(const MapRequest& req) const {
  const std::string_view path = req.path;
  if (path == "/styles/bright") {
    // The style body depends on base_url, so its hash is part of the tag. The same region reached
    // under two addresses gets two tags.
    return cached(replace_all(style_, "{tileServer}", req.base_url), "application/json", kAddressedCache,
                  "\"style-" + etag_base_ + "-" + std::to_string(std::hash<std::string>{}(req.base_url)) + "\"",
                  req.if_none_match);
  }
  if (path == "/planet") return tile_json(req);
  if (path.starts_with(kTilePrefix)) return tile(req, path.substr(std::string_view(kTilePrefix).size()));
  if (path.starts_with(kSpritePrefix)) {
    const auto it = sprites_.find(path.substr(std::string_view(kSpritePrefix).size()));
    if (it == sprites_.end()) return plain(404, "Not found");
    const bool png = it->first.ends_with(".png");
    return cached(it->second, png ? "image/png" : "application/json", kAssetCache,
                  "\"sprite-" + etag_base_ + "-" + it->first + "\"", req.if_none_match);
  }
  if (path.starts_with(kFontPrefix)) return glyphs(req, path.substr(std::string_view(kFontPrefix).size()));
  return plain(404, "Not found");
}

MapAnswer MapService::tile_json(const MapRequest& req) const {
  json tj = tile_json_;
  tj["tiles"] = json::array({req.base_url + kTilePrefix + "{z}/{x}/{y}.pbf"});
  return cached(tj.dump(), "application/json", kAddressedCache,
                "\"planet-" + etag_base_ + "-" + std::to_string(std::hash<std::string>{}(req.base_url)) + "\"",
                req.if_none_match);
}

MapAnswer MapService::tile(const MapRequest& req, std::string_view rest) const {
  // "{z}/{x}/{y}.pbf" and nothing else.
  constexpr std::string_view kExt = ".pbf";
  if (!rest.ends_with(kExt)) return plain(404, "Not found");
  rest.remove_suffix(kExt.size());
  const size_t a = rest.find('/');
  const size_t b = a == std::string_view::npos ? a : rest.find('/', a + 1);
  // Exactly two slashes: "3/5/2" gives a = 1 and b = 3.
  if (b == std::string_view::npos || rest.find('/', b + 1) != std::string_view::npos) return plain(400, "Bad tile address");
  uint64_t z = 0, x = 0, y = 0;
  if (!parse_number(rest.substr(0, a), 31, z)) return plain(400, "Bad tile address");
  // z is at most 30, and x and y must lie below 2^z: at z 3, columns and rows run from 0 to 7.
  const uint64_t n = uint64_t{1} << z;
  if (!parse_number(rest.substr(a + 1, b - a - 1), n, x) || !parse_number(rest.substr(b + 1), n, y)) {
    return plain(400, "Bad tile address");
  }
  const std::string etag = "\"tile-" + etag_base_ + "-" + std::to_string(z) + "-" + std::to_string(x) + "-" + std::to_string(y) + "\"";
  const int zi = static_cast<int>(z);
  if (zi < minzoom_ || zi > maxzoom_ || !within_bounds(zi, x, y)) {
    // Outside the data: nothing to draw, and nothing a cache should keep.
    return MapAnswer{204, {{"Cache-Control", kDataCache}}, {}};
  }
  auto data = tiles_->tile(zi, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
  // Inside the bounds, a tile the MBTiles file lacks or stores empty is answered with the
  // one-empty-layer tile.
  if (!data || data->empty()) data = empty_tile();
  MapAnswer answer = cached(std::move(*data), "application/x-protobuf", kDataCache, etag, req.if_none_match);
  // The body differs by Accept-Encoding, so Vary is sent on 304 answers too.
  answer.headers.emplace_back("Vary", "Accept-Encoding");
  if (answer.status == 200 && is_gzip(answer.body)) {
    if (req.accepts_gzip) {
      answer.headers.emplace_back("Content-Encoding", "gzip");
    } else {
      answer.body = gunzip(answer.body);
    }
  }
  return answer;
}

bool MapService::within_bounds(int z, uint64_t x, uint64_t y) const {
  const double n = static_cast<double>(uint64_t{1} << z);
  // Web Mercator tile edges: at z 1, x 0 spans -180 to 0 in longitude, and row 0 runs from about
  // 85.05 down to 0 in latitude.
  const double tile_west = static_cast<double>(x) / n * 360.0 - 180.0;
  const double tile_east = static_cast<double>(x + 1) / n * 360.0 - 180.0;
  auto lat_of = [&](uint64_t row) {
    constexpr double kPi = 3.14159265358979323846;
    return std::atan(std::sinh(kPi * (1 - 2 * static_cast<double>(row) / n))) * 180.0 / kPi;
  };
  const double tile_north = lat_of(y), tile_south = lat_of(y + 1);
  // The comparisons are strict, so a tile that only touches the bounds along an edge counts as
  // outside.
  return tile_east > west_ && tile_west < east_ && tile_north > south_ && tile_south < north_;
}

MapAnswer MapService::glyphs(const MapRequest& req, std::string_view rest) const {
  // "{stack}/{start}-{end}.pbf"; a stack list "A,B" is answered from the first stack we have.
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos || !rest.ends_with(".pbf")) return plain(404, "Not found");
  const std::string_view stacks = rest.substr(0, slash);
  std::string_view range = rest.substr(slash + 1);
  range.remove_suffix(4);
  const size_t dash = range.find('-');
  uint64_t start = 0, end = 0;
  // Example: "256-511" passes. "100-355" fails because 100 is not a multiple of 256, and "0-511"
  // fails the end check.
  if (dash == std::string_view::npos || !parse_number(range.substr(0, dash), kLastRangeStart + 1, start) ||
      start % kRangeSize != 0 || !parse_number(range.substr(dash + 1), 65536, end) || end != start + kRangeSize - 1) {
    return plain(400, "Bad glyph range");
  }
  const std::map<uint32_t, std::string>* ranges = nullptr;
  std::string_view found;
  // Names are tried in list order, with leading spaces stripped, so "Noto Sans Bold, Noto Sans
  // Regular" can fall back to the second name.
  for (size_t pos = 0; pos <= stacks.size() && !ranges;) {
    size_t comma = stacks.find(',', pos);
    if (comma == std::string_view::npos) comma = stacks.size();
    std::string_view name = stacks.substr(pos, comma - pos);
    while (name.starts_with(' ')) name.remove_prefix(1);
    if (const auto it = fonts_.find(name); it != fonts_.end()) {
      ranges = &it->second;
      found = it->first;
    }
    pos = comma + 1;
  }
  if (!ranges) return plain(404, "Unknown font stack");
  // The tag names the stack actually used, not the requested list.
  const std::string etag = "\"font-" + etag_base_ + "-" + std::string(found) + "-" + std::to_string(start) + "\"";
  const auto it = ranges->find(static_cast<uint32_t>(start));
  // A range the font does not cover is a valid empty range, so labels in other scripts do not fail.
  std::string body = it != ranges->end() ? it->second : encode_glyph_range(found, static_cast<uint32_t>(start), {});
  return cached(std::move(body), "application/x-protobuf", kAssetCache, etag, req.if_none_match);
}

}  // namespace tovrik::maptiles
