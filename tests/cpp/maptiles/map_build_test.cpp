// The map part of a region built from the Monaco extract with tilemaker: tiles of the schema
// with the names the style reads, glyph ranges of every label font, sprites, and the manifest
// keeping its other sections.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "maptiles/map_build.h"
#include "maptiles/mbtiles.h"
#include "maptiles/sprites.h"
#include "maptiles_support.h"

namespace {

using namespace tovrik::maptiles;
using nlohmann::json;
namespace fs = std::filesystem;

// The manifest is written beforehand with a routing section, so the test can see build_map keep it
// while adding its own map section.
TEST(MapBuildTest, MonacoExtractBuildsTilesGlyphsAndSprites) {
  maptiles_test::TempDir dir;
  maptiles_test::write_bytes(dir.path() / "region.json", R"({"format":"tovrik-region","routing":{"graph":"g"}})");
  const fs::path extract = fs::path(TOVRIK_SOURCE_DIR) / "tests/fixtures/osm/monaco.osm.gz";
  const json section = build_map(extract, dir.path(), json::object());

  const json manifest = json::parse(maptiles_test::read_bytes(dir.path() / "region.json"));
  EXPECT_EQ(manifest["routing"]["graph"], "g") << "other sections stay";
  EXPECT_EQ(manifest["map"], section);
  // The section lists the three label font stacks in this order.
  EXPECT_EQ(section["font_stacks"], json::array({"Noto Sans Regular", "Noto Sans Bold", "Noto Sans Italic"}));

  MbTiles tiles(dir.path() / kTilesFile);
  const json meta = tiles.metadata();
  EXPECT_EQ(meta["maxzoom"], "14");
  // Central Monaco at z14: gzip data with buildings and streets named under "name".
  const auto tile = tiles.tile(14, 8529, 5974);
  ASSERT_TRUE(tile.has_value());
  // The stored tile must begin with the gzip magic bytes.
  ASSERT_EQ(tile->substr(0, 2), "\x1f\x8b");
  // One inflate call with Z_FINISH needs the whole output to fit, so the buffer is 1 MiB and is
  // then cut to total_out.
  std::string plain(1 << 20, '\0');
  z_stream zs{};
  // 16 + MAX_WBITS tells zlib to expect a gzip wrapper.
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tile->data()));
  zs.avail_in = static_cast<uInt>(tile->size());
  zs.next_out = reinterpret_cast<Bytef*>(plain.data());
  zs.avail_out = static_cast<uInt>(plain.size());
  ASSERT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  plain.resize(zs.total_out);
  inflateEnd(&zs);
  // The layer names, the name key and a street word must all appear in the decompressed tile.
  for (const char* layer : {"transportation_name", "building", "\x1a\x04name", "Boulevard"}) {  // "name" as a key
    EXPECT_NE(plain.find(layer), std::string::npos) << layer;
  }
  // A tile far outside the extract is absent.
  EXPECT_FALSE(tiles.tile(14, 0, 0).has_value());
  EXPECT_NE(meta["json"].get<std::string>().find("transportation_name"), std::string::npos);

  // Each font stack gets at least its first range file, 0-255.pbf.
  for (const auto& stack : section["font_stacks"]) {
    EXPECT_TRUE(fs::is_regular_file(dir.path() / kFontsDir / stack.get<std::string>() / "0-255.pbf")) << stack;
  }
  for (const char* f : {"ofm.json", "ofm.png", "ofm@2x.json", "ofm@2x.png"}) {
    EXPECT_TRUE(fs::is_regular_file(dir.path() / kSpritesDir / f)) << f;
  }
  const json index = json::parse(maptiles_test::read_bytes(dir.path() / kSpritesDir / "ofm@2x.json"));
  for (const auto& name : sprite_icon_names()) {
    ASSERT_TRUE(index.contains(name)) << name;
    EXPECT_EQ(index[name]["pixelRatio"], 2);
  }
  // A PNG file carries the letters PNG in bytes 1 to 3 of its signature.
  EXPECT_EQ(maptiles_test::read_bytes(dir.path() / kSpritesDir / "ofm.png").substr(1, 3), "PNG");
  EXPECT_FALSE(fs::exists(dir.path() / "map/.build")) << "work files are removed";
}

// The manifest here has no map section, so the final check shows that a failed build writes none.
TEST(MapBuildTest, ToolFailureIsReportedAndLeavesNoMapSection) {
  maptiles_test::TempDir dir;
  maptiles_test::write_bytes(dir.path() / "region.json", R"({"format":"tovrik-region"})");
  MapBuildOptions options;
  options.tilemaker = "/nonexistent/tilemaker";
  const fs::path extract = fs::path(TOVRIK_SOURCE_DIR) / "tests/fixtures/osm/monaco.osm.gz";
  EXPECT_THROW(build_map(extract, dir.path(), json::object(), options), MapBuildError);
  // Options are reset so each run has a single fault: first a missing tilemaker, then a missing
  // fonts folder.
  options = MapBuildOptions();
  options.fonts_dir = "/nonexistent";
  EXPECT_THROW(build_map(extract, dir.path(), json::object(), options), MapBuildError);
  EXPECT_FALSE(json::parse(maptiles_test::read_bytes(dir.path() / "region.json")).contains("map"));
}

}  // namespace
