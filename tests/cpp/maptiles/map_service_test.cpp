// The map service over a small region made here: addresses, validation, 204 outside the data,
// gzip and caching headers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "maptiles/glyphs.h"
#include "maptiles/map_service.h"
#include "maptiles_support.h"

namespace {

using namespace tovrik::maptiles;
using nlohmann::json;
namespace fs = std::filesystem;

// Writes a gzip stream rather than raw deflate or zlib data, because adding 16 to MAX_WBITS makes
// zlib emit the gzip header and trailer. The stored tile blob is built this way, and the service
// is later expected to serve it either with Content-Encoding gzip or unpacked to kTileBody.
std::string gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The output is sized from compressBound plus a margin for the gzip header and trailer, so one
  // deflate call with Z_FINISH can finish in a single pass. The resize below then trims the buffer
  // to total_out.
  std::string out(compressBound(static_cast<uLong>(in.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Returns the value of the first header whose name matches exactly, case included. It returns ""
// when no header matches, so a test can assert that a header is absent by comparing with the empty
// string.
std::string header(const MapAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "";
}

// One temporary region folder and one loaded service are built once for the whole suite and shared
// by every test. The tests only send requests and never change either of them.
class MapServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new maptiles_test::TempDir();
    const fs::path root = dir_->path();
    fs::create_directories(root / "map");
    sqlite3* db = nullptr;
    // Because SetUpTestSuite returns void, a failed ASSERT here only leaves the function early.
    // service_ then stays nullptr.
    ASSERT_EQ(sqlite3_open((root / "map/tiles.mbtiles").c_str(), &db), SQLITE_OK);
    // The metadata supplies the zoom range 0 to 14, the bounds as one comma-separated string and a
    // json entry with vector_layers. The TileJSON test reads each of these back.
    sqlite3_exec(db,
                 "CREATE TABLE metadata (name text, value text);"
                 "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
                 "INSERT INTO metadata VALUES ('minzoom','0'),('maxzoom','14'),('bounds','7.40,43.72,7.44,43.76'),"
                 "('json','{\"vector_layers\":[{\"id\":\"transportation\",\"fields\":{}}]}');",
                 nullptr, nullptr, nullptr);
    // Tile 14/8529/5975 in web numbering is row 2^14 - 1 - 5975 = 10408 in the file.
    sqlite3_stmt* s = nullptr;
    // Only one tile is stored. Other addresses inside the bounds therefore go down the empty-tile
    // path, and addresses outside the bounds or above zoom 14 go down the 204 path.
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (14, 8529, 10408, ?)", -1, &s, nullptr);
    const std::string blob = gzip(kTileBody);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes before the statement runs.
    sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_finalize(s);
    sqlite3_close(db);
    // A single glyph range for a single font stack is stored, with a short marker body. That lets
    // the fallback test compare whole bodies.
    maptiles_test::write_bytes(root / "map/fonts/Noto Sans Regular/0-255.pbf", "glyphs 0");
    // Both the 1x and the @2x sprite sheets are written, each as a json and a png file, and every
    // body is distinct.
    for (const char* f : {"ofm.json", "ofm.png", "ofm@2x.json", "ofm@2x.png"}) {
      maptiles_test::write_bytes(root / "map/sprites" / f, std::string("sprite ") + f);
    }
    // Every path in the map section is relative to the region root.
    const json manifest = {{"name", "monaco"},
                           {"map", {{"tiles", "map/tiles.mbtiles"}, {"fonts", "map/fonts"}, {"font_stacks", {"Noto Sans Regular"}},
                                    {"sprites", "map/sprites/ofm"}, {"built_at", "2026-01-01T00:00:00Z"}}}};
    // The style template holds a {tileServer} placeholder that must be replaced by the request's
    // origin. load returns an owning pointer, and release hands that ownership to service_, which
    // TearDownTestSuite deletes.
    service_ = MapService::load(root, manifest, R"({"sources":{"o":{"url":"{tileServer}/planet"}}})").release();
  }
  // The service is deleted before the folder it was loaded from is removed.
  static void TearDownTestSuite() {
    delete service_;
    delete dir_;
  }

  static MapAnswer get(std::string_view path, bool gzip_ok = true, std::string_view etag = {}) {
    return service_->handle(MapRequest{path, "http://10.1.2.3:8080", gzip_ok, etag});
  }

  static constexpr const char* kTileBody = "vector tile bytes";
  static inline maptiles_test::TempDir* dir_ = nullptr;
  static inline MapService* service_ = nullptr;
};

TEST_F(MapServiceTest, RegionWithoutMapSectionHasNoService) {
  // A manifest without a "map" key yields nullptr instead of a service.
  EXPECT_EQ(MapService::load(dir_->path(), json{{"routing", json::object()}}, "{}"), nullptr);
}

// The style's placeholder must become the caller's origin, and the style must not be cached. The
// TileJSON is built from the metadata table, so the bounds string "7.40,43.72,7.44,43.76" must
// come back as four numbers.
TEST_F(MapServiceTest, StyleAndTileJsonPointBackToTheAddressTheClientUsed) {
  const auto style = get("/styles/bright");
  EXPECT_EQ(style.status, 200);
  EXPECT_EQ(json::parse(style.body)["sources"]["o"]["url"], "http://10.1.2.3:8080/planet");
  EXPECT_EQ(header(style, "Cache-Control"), "no-cache");

  const auto planet = get("/planet");
  ASSERT_EQ(planet.status, 200);
  const json tj = json::parse(planet.body);
  EXPECT_EQ(tj["tiles"], json::array({"http://10.1.2.3:8080/planet/{z}/{x}/{y}.pbf"}));
  EXPECT_EQ(tj["maxzoom"], 14);
  EXPECT_EQ(tj["bounds"], json::array({7.40, 43.72, 7.44, 43.76}));
  EXPECT_EQ(tj["vector_layers"][0]["id"], "transportation");
}

// The same tile is requested four ways: gzip allowed, gzip refused, with its own ETag (304 with no
// body) and with a foreign ETag (a full 200).
TEST_F(MapServiceTest, TilesComeGzippedOrPlainWithCachingHeadersAndRevalidate) {
  const auto zipped = get("/planet/14/8529/5975.pbf");
  ASSERT_EQ(zipped.status, 200);
  EXPECT_EQ(header(zipped, "Content-Encoding"), "gzip");
  EXPECT_EQ(header(zipped, "Content-Type"), "application/x-protobuf");
  EXPECT_EQ(header(zipped, "Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(header(zipped, "Vary"), "Accept-Encoding");
  EXPECT_NE(zipped.body, kTileBody);

  const auto plain = get("/planet/14/8529/5975.pbf", false);
  EXPECT_EQ(plain.body, kTileBody);
  EXPECT_EQ(header(plain, "Content-Encoding"), "");

  const auto again = get("/planet/14/8529/5975.pbf", true, header(zipped, "ETag"));
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(get("/planet/14/8529/5975.pbf", true, "\"other\"").status, 200);
}

// The status separates three kinds of address. A well-formed address with no data gets 204, and
// this includes zoom 20, which is only above the data's maxzoom. A malformed number gets 400: a
// coordinate of 2^14 = 16384 or more, zoom 31, a sign, hex, an empty or overflowing value or an
// extra segment. An unknown route gets 404. Glyph ranges must be an aligned block of 256 below
// 65536, so 1-256 and 0-511 fail.
TEST_F(MapServiceTest, AddressesAreCheckedAndMissingTilesAnswerNoContent) {
  const struct {
    const char* path;
    int status;
  } cases[] = {
      {"/planet/14/0/0.pbf", 204},            // outside the region
      {"/planet/14/8529/5970.pbf", 204},      // just north of it
      {"/planet/20/0/0.pbf", 204},            // above the data's zoom
      {"/planet/14/16384/0.pbf", 400},        // x past 2^z
      {"/planet/14/0/16384.pbf", 400},
      {"/planet/31/0/0.pbf", 400},
      {"/planet/-1/0/0.pbf", 400},
      {"/planet/14/+1/0.pbf", 400},
      {"/planet/14/1/0x1.pbf", 400},
      {"/planet/14/1/.pbf", 400},
      {"/planet/14/1/1/1.pbf", 400},
      {"/planet/14/99999999999999999999/1.pbf", 400},
      {"/planet/14/1/1.png", 404},
      {"/planet/../region.json", 404},
      {"/fonts/Noto Sans Regular/0-255.pbf", 200},
      {"/fonts/Noto Sans Regular/512-767.pbf", 200},  // no glyphs there: an empty range
      {"/fonts/Noto Sans Regular/1-256.pbf", 400},
      {"/fonts/Noto Sans Regular/0-511.pbf", 400},
      {"/fonts/Noto Sans Regular/65536-65791.pbf", 400},
      {"/fonts/../../etc/0-255.pbf", 404},
      {"/fonts/Comic Sans/0-255.pbf", 404},
      {"/sprites/ofm_f384/ofm@2x.png", 200},
      {"/sprites/ofm_f384/../../region.json", 404},
      {"/sprites/ofm_f384/other.png", 404},
      {"/styles/other", 404},
  };
  for (const auto& c : cases) {
    const auto a = get(c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    // A 204 answer must also carry an empty body.
    if (c.status == 204) {
      EXPECT_TRUE(a.body.empty()) << c.path;
    }
  }
}

// Two addresses are read: a tile inside the bounds that the file lacks, and 0/0/0, which covers
// the region but is not stored. Both must answer 200 with a valid vector tile rather than 204.
// gzip is refused so the body can be parsed directly, and the field numbers are those of the
// vector tile format: layer 3, version 15, features 2.
TEST_F(MapServiceTest, TilesInsideTheRegionWithoutFeaturesAreEmptyButValid) {
  // 14/8529/5974 lies inside the bounds, but the file has nothing there (open sea, say).
  for (const char* path : {"/planet/14/8529/5974.pbf", "/planet/0/0/0.pbf"}) {
    const auto a = get(path, false);
    ASSERT_EQ(a.status, 200) << path;
    const auto tile = maptiles_test::parse_message(a.body);
    ASSERT_EQ(tile.bytes.count(3), 1u) << "one layer";
    const auto layer = maptiles_test::parse_message(tile.bytes.find(3)->second);
    EXPECT_EQ(layer.ints.find(15)->second, 2u) << "version";
    EXPECT_EQ(layer.bytes.count(2), 0u) << "no features";
  }
}

// In a comma-separated stack the unknown first font is skipped, and the first stored font serves
// the range. A range with no file still answers a glyph message: field 1 holds the font stack,
// whose fields 1 and 2 are the name and the range. Glyphs are cached for 604800 seconds, against
// 86400 for tiles.
TEST_F(MapServiceTest, FontStacksFallBackToTheFirstKnownFontAndEmptyRangesAreValid) {
  EXPECT_EQ(get("/fonts/Noto Sans Regular/0-255.pbf").body, "glyphs 0");
  EXPECT_EQ(get("/fonts/Open Sans Bold,Noto Sans Regular/0-255.pbf").body, "glyphs 0");
  const auto empty = get("/fonts/Noto Sans Regular/512-767.pbf");
  const auto stack = maptiles_test::parse_message(maptiles_test::parse_message(empty.body).bytes.find(1)->second);
  EXPECT_EQ(stack.bytes.find(1)->second, "Noto Sans Regular");
  EXPECT_EQ(stack.bytes.find(2)->second, "512-767");
  EXPECT_EQ(header(empty, "Cache-Control"), "public, max-age=604800");
  // The sprite Content-Type follows the file extension.
  EXPECT_EQ(header(get("/sprites/ofm_f384/ofm.png"), "Content-Type"), "image/png");
  EXPECT_EQ(header(get("/sprites/ofm_f384/ofm.json"), "Content-Type"), "application/json");
}

}  // namespace
