#pragma once
// The map of a region over HTTP, in the layout a vector tile server has: the style
// (`/styles/bright`), the TileJSON (`/planet`) and its tiles (`/planet/{z}/{x}/{y}.pbf`), the
// sprite sheet (`/sprites/ofm_f384/ofm[@2x].{json,png}`) and the glyph ranges
// (`/fonts/{stack}/{start}-{end}.pbf`). Transport-free: the server passes the decoded path, the
// address clients reach it at and two request headers.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "maptiles/mbtiles.h"

namespace tovrik::maptiles {

struct MapAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

struct MapRequest {
  std::string_view path;           // percent-decoded
  std::string base_url;            // "http://host:port", where the answers' addresses point
  bool accepts_gzip = false;       // Accept-Encoding names gzip
  std::string_view if_none_match;  // for 304
};

class MapService {
 public:
  // The region's map part (the manifest's `map` section), or nullptr when the region has none.
  // `style` is the style document, with "{tileServer}" where the server's address goes. Throws
  // std::runtime_error when the section names files that cannot be read.
  static std::unique_ptr<MapService> load(const std::filesystem::path& region_dir, const nlohmann::json& manifest,
                                          std::string style);

  // The path prefixes answered here.
  static const std::vector<std::string>& prefixes();

  MapAnswer handle(const MapRequest& req) const;

 private:
  MapService() = default;
  MapAnswer tile(const MapRequest& req, std::string_view rest) const;
  MapAnswer glyphs(const MapRequest& req, std::string_view rest) const;
  MapAnswer tile_json(const MapRequest& req) const;
  bool within_bounds(int z, uint64_t x, uint64_t y) const;

  std::unique_ptr<MbTiles> tiles_;
  nlohmann::json tile_json_;  // without `tiles`
  int minzoom_ = 0, maxzoom_ = 14;
  double west_ = -180, south_ = -85.0511, east_ = 180, north_ = 85.0511;
  std::string style_;
  std::string etag_base_;  // changes with every map build
  std::map<std::string, std::string, std::less<>> sprites_;                  // file name -> bytes
  std::map<std::string, std::map<uint32_t, std::string>, std::less<>> fonts_;  // stack -> range start -> bytes
};

}  // namespace tovrik::maptiles
