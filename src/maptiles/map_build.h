#pragma once
// The map part of a region folder: vector tiles of the OpenMapTiles schema made by tilemaker
// (kept as MBTiles), the glyph ranges of the label fonts and the sprite sheet.
//
//   map/tiles.mbtiles
//   map/fonts/<font stack>/<start>-<end>.pbf
//   map/sprites/ofm.json, ofm.png, ofm@2x.json, ofm@2x.png

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrik::maptiles {

class MapBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FontSource {
  std::string stack;  // the name the style's `text-font` uses
  std::string file;   // file name in the fonts folder
};

struct MapBuildOptions {
  std::string tilemaker = "tilemaker";  // looked up on PATH
  // tilemaker's OpenMapTiles configuration and tag processing, as Debian installs them.
  std::filesystem::path tilemaker_examples = "/usr/share/doc/tilemaker/examples";
  std::filesystem::path fonts_dir = "/usr/share/fonts/truetype/noto";
  std::vector<FontSource> fonts = {
      {"Noto Sans Regular", "NotoSans-Regular.ttf"},
      {"Noto Sans Bold", "NotoSans-Bold.ttf"},
      {"Noto Sans Italic", "NotoSans-Italic.ttf"},
  };
  int threads = 2;
};

using MapBuildProgress = std::function<void(std::string_view phase, double fraction)>;

inline constexpr const char* kMapDir = "map";
inline constexpr const char* kTilesFile = "map/tiles.mbtiles";
inline constexpr const char* kFontsDir = "map/fonts";
inline constexpr const char* kSpritesDir = "map/sprites";
inline constexpr const char* kSpriteName = "ofm";

// Builds the map part of the region in `region_dir` from `extract` (PBF, or OSM XML plain or
// gzip) and records it as the manifest's `map` section, keeping the other sections. `bounds`
// (south, west, north, east) is used when the extract names none. Files are written under
// temporary names and renamed. Answers the section. Throws MapBuildError.
nlohmann::json build_map(const std::filesystem::path& extract, const std::filesystem::path& region_dir,
                         const nlohmann::json& bounds, const MapBuildOptions& options = {},
                         const MapBuildProgress& progress = {});

// The glyph ranges of one font into `dir` (one file per range that has glyphs); answers how
// many ranges were written.
size_t write_glyph_ranges(const std::filesystem::path& font_file, std::string_view stack, const std::filesystem::path& dir);

}  // namespace tovrik::maptiles
