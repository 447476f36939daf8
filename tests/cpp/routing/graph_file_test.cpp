/*
 * Checks the routing graph's binary file form: the exact bytes of the layout, bit-for-bit round
 * trips through serialize and deserialize, the error text for each malformed input, and that
 * read_graph_file refuses a wrong magic or an oversized file after reading only a few header
 * bytes. The helpers failure_of and failure_of_file turn a thrown CommandError into its text, so
 * the table-driven cases can compare prefixes. The last two tests cover graph_path, which builds a
 * per-route file path under the data home and creates its folder on the way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "core/command_error.h"
#include "routing/graph/build.h"
#include "routing/graph/graph_file.h"
#include "bounded_run.h"
#include "routing_support.h"

namespace {

using namespace tovrik::routing::graph;
using routing_test::add_edge;
using routing_test::make_graph;
using tovrik::CommandError;

// The exact text expected whenever the first 8 bytes are missing or are not the current magic; the
// refused-files loop compares it whole, not just as a prefix.
const std::string kOlder =
    "Routing graph is from an older app version \xE2\x80\x94 please re-sync this route.";

// Returns the error text, or "(no failure)" when deserialize accepts the bytes; that text starts
// with none of the expected prefixes, so an accepted input fails the check.
std::string failure_of(std::string_view bytes) {
  try {
    deserialize(bytes);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no failure)";
}

// Same as failure_of but goes through the file reader, so the byte limit applies before any
// parsing.
std::string failure_of_file(const std::filesystem::path& path, uint64_t max_bytes) {
  try {
    read_graph_file(path, max_bytes);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no failure)";
}

// 48 = 8 magic bytes + three 8-byte zero counts (latitudes, longitudes, adjacency lists) + a
// string count of 1 + that string's zero length, so even an empty build carries a one-entry string
// table holding the empty text.
TEST(GraphFile, EmptyGraphIsFortyEightBytes) {
  const auto g = build({});
  const std::string bytes = serialize(g);
  std::string expected = "TVGRAPH2";
  expected += std::string(24, '\0');             // three zero counts
  expected += std::string("\x01\0\0\0\0\0\0\0", 8);  // one string
  expected += std::string(8, '\0');              // of length zero
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes.size(), 48u);
  EXPECT_EQ(deserialize(bytes), g);
}

// Offsets traced for one node with one self-edge: 8 latitude count, 16 latitude, 24 longitude
// count, 32 longitude, 40 list count, 48 edge count of node 0, 56..80 one 24-byte edge, 80 string
// count, then each string as an 8-byte length followed by its bytes. Counts are 8-byte integers
// and edge fields 4-byte ones, all low byte first.
TEST(GraphFile, LayoutIsLittleEndianFixedWidth) {
  auto g = make_graph({{1.5, -2.25}}, {"", "A\xC3\xA9"});
  add_edge(g, 0, 0, 0x01020304, 1, 0, 0);
  const std::string bytes = serialize(g);
  auto u64 = [&](size_t at) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  auto f64 = [&](size_t at) {
    double v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 8), "TVGRAPH2");
  EXPECT_EQ(u64(8), 1u);
  EXPECT_EQ(f64(16), 1.5);
  EXPECT_EQ(u64(24), 1u);
  EXPECT_EQ(f64(32), -2.25);
  EXPECT_EQ(u64(40), 1u);  // adjacency lists
  EXPECT_EQ(u64(48), 1u);  // edges of node 0
  // Edge bytes: target node 0, then the time 0x01020304 stored low byte first as 04 03 02 01, then
  // name index 1, then only zeros, which cover the zero ref and junction indices.
  EXPECT_EQ(bytes.substr(56, 24), std::string("\0\0\0\0\x04\x03\x02\x01\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24));
  EXPECT_EQ(u64(80), 2u);
  EXPECT_EQ(u64(88), 0u);
  EXPECT_EQ(u64(96), 3u);
  EXPECT_EQ(bytes.substr(104), "A\xC3\xA9");
}

// -0.0 and the smallest positive subnormal compare equal to 0.0 under ==, so the check below uses
// memcmp to catch any change in their bits; the largest 4-byte time checks that an edge time
// survives at its top value.
TEST(GraphFile, RoundTripIsBitForBit) {
  auto g = make_graph({{43.7370125, 7.422028}, {-0.0, std::nextafter(0.0, 1.0)}, {90, -180}},
                      {"", "Rue", "primary"});
  add_edge(g, 0, 1, 5, 1, 0, 2);
  add_edge(g, 2, 0, std::numeric_limits<uint32_t>::max(), 1, 1, 1);
  const auto back = deserialize(serialize(g));
  ASSERT_EQ(back.node_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(&back.node_lat[i], &g.node_lat[i], 8), 0);
    EXPECT_EQ(std::memcmp(&back.node_lon[i], &g.node_lon[i], 8), 0);
  }
  EXPECT_EQ(back.adjacency, g.adjacency);
  EXPECT_EQ(back.strings, g.strings);
  // Serializing the read-back graph must give the same bytes again, so each graph has a single
  // encoding.
  EXPECT_EQ(serialize(back), serialize(g));

  const auto& monaco = routing_test::monaco_graph();
  const std::string bytes = serialize(monaco);
  EXPECT_EQ(serialize(deserialize(bytes)), bytes);
  EXPECT_EQ(deserialize(bytes), monaco);
}

TEST(GraphFile, RefusedFiles) {
  const std::string good = serialize(routing_test::monaco_graph());
  // Overwriting the last byte of "ab" with 0xFF leaves a byte that never occurs in UTF-8.
  std::string bad_utf8 = serialize(make_graph({}, {"", "ab"}));
  bad_utf8.back() = '\xFF';
  std::string huge_count = serialize(make_graph({}));
  huge_count[8] = '\xFF';  // a latitude count far beyond the data
  std::string uneven = serialize(make_graph({{1, 2}}));
  uneven.replace(24, 8, std::string(8, '\0'));  // longitude count 0, latitude count 1
  // Graphs a hand-edited or hostile file can hold; no build makes one.
  const auto with = [](auto edit) {
    // Two nodes 0.001 degree apart with one edge 0 -> 1 named string 1, so each edit below breaks
    // a single rule and the expected text names that rule.
    auto g = make_graph({{1, 2}, {1, 2.001}}, {"", "Rue"});
    add_edge(g, 0, 1, 5, 1);
    edit(g);
    return serialize(g);
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();

  struct Case {
    const char* name;
    std::string bytes;
    std::string text_prefix;
  };
  // Inputs shorter than 8 bytes or with another magic give the older-version text, while "magic
  // only" already gives a deserialize error, so the magic is checked before the body. "no strings"
  // also clears the edge, so the missing empty entry is the only fault left.
  const Case cases[] = {
      {"empty", "", kOlder},
      {"seven bytes", "TVGRAPH", kOlder},
      {"older magic", "TVGRAPH1" + good.substr(8), kOlder},
      {"no magic", std::string(100, '\0'), kOlder},
      {"magic only", "TVGRAPH2", "Deserialize error: "},
      {"cut body", good.substr(0, good.size() / 2), "Deserialize error: "},
      {"cut string", good.substr(0, good.size() - 1), "Deserialize error: "},
      {"count beyond data", huge_count, "Deserialize error: "},
      {"not UTF-8", bad_utf8, "Deserialize error: "},
      {"node lists differ", uneven, "Deserialize error: "},
      {"latitude nan", with([&](RoutingGraph& g) { g.node_lat[1] = kNaN; }), "Deserialize error: node 1 has latitude nan"},
      {"longitude inf", with([&](RoutingGraph& g) { g.node_lon[0] = kInf; }), "Deserialize error: node 0 has longitude inf"},
      {"latitude 90.5", with([](RoutingGraph& g) { g.node_lat[0] = 90.5; }), "Deserialize error: node 0 has latitude 90.5"},
      {"longitude -181", with([](RoutingGraph& g) { g.node_lon[1] = -181; }), "Deserialize error: node 1 has longitude -181"},
      {"edge past the nodes", with([](RoutingGraph& g) { g.adjacency[0][0].to = 2; }),
       "Deserialize error: edge 0 of node 0 leads to node 2 of 2"},
      {"name past the strings", with([](RoutingGraph& g) { g.adjacency[0][0].name_idx = 2; }),
       "Deserialize error: edge 0 of node 0 names string 2 of 2"},
      {"junction past the strings", with([](RoutingGraph& g) { g.adjacency[0][0].junction_idx = 99; }),
       "Deserialize error: edge 0 of node 0 names string 99 of 2"},
      {"no strings", with([](RoutingGraph& g) { g.strings.clear(); g.adjacency[0].clear(); }),
       "Deserialize error: the string table does not begin with the empty text"},
      {"entry 0 not empty", with([](RoutingGraph& g) { g.strings[0] = "x"; }),
       "Deserialize error: the string table does not begin with the empty text"},
      {"trailing bytes", good + "xyz", "Deserialize error: 3 bytes after the last string"},
  };
  // rfind(prefix, 0) == 0 means the text starts with the prefix; for the older-version cases the
  // whole text must match.
  for (const auto& c : cases) {
    const std::string text = failure_of(c.bytes);
    EXPECT_EQ(text.rfind(c.text_prefix, 0), 0u) << c.name << ": " << text;
    if (c.text_prefix == kOlder) {
      EXPECT_EQ(text, kOlder) << c.name;
    }
  }
}

// Writes `bytes`, then makes the file `size` bytes long without writing the rest (a sparse
// file: no disk and no time, whatever the size).
std::filesystem::path sparse_file(const std::filesystem::path& dir, const std::string& name,
                                  const std::string& bytes, uint64_t size) {
  const auto path = dir / name;
  { std::ofstream(path, std::ios::binary) << bytes; }
  // resize_file pads with zero bytes up to size; when size equals bytes.size() the file holds just
  // the bytes.
  std::filesystem::resize_file(path, size);
  return path;
}

TEST(GraphFile, MagicHeaderAndSizeAreCheckedBeforeTheBodyIsRead) {
  routing_test::TempDataHome tmp;
  // 2 << 30 = 2147483648, the size quoted in the expected error below.
  constexpr uint64_t kTwoGb = uint64_t{2} << 30;
  // Two gigabytes without the magic, and two gigabytes that look like a graph of 80 million
  // nodes: both refused with a few bytes read, so well inside 64 MB and a few CPU seconds.
  const auto no_magic = sparse_file(tmp.dir(), "old.bin", "TVGRAPH1", kTwoGb);
  std::string head = "TVGRAPH2";
  const uint64_t nodes = 80'000'000;
  // Appends the count's in-memory bytes, which match the file's little-endian count on a
  // little-endian host.
  head.append(reinterpret_cast<const char*>(&nodes), 8);
  const auto big = sparse_file(tmp.dir(), "big.bin", head, kTwoGb);
  // Within the size limit but with more nodes than the bytes can hold.
  const uint64_t many = 1'000'000;
  std::string short_head = "TVGRAPH2";
  short_head.append(reinterpret_cast<const char*>(&many), 8);
  // Each node takes two 8-byte coordinates, so 1,000,000 nodes need at least 16,000,000 bytes
  // against a 1,000,000-byte file; the header alone proves the file too short.
  const auto crowded = sparse_file(tmp.dir(), "crowded.bin", short_head, 1'000'000);

  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  // The limit in the second text is kDefaultMaxGraphFileBytes, the limit passed below, which is
  // 268435456 bytes (256 MiB). A missing file gives "Graph not found: " rather than a deserialize
  // error.
  const Case cases[] = {
      {no_magic, kOlder},
      {big, "Deserialize error: the file has 2147483648 bytes, more than the limit of 268435456"},
      {crowded, "Deserialize error: 1000000 nodes cannot fit in 1000000 bytes"},
      {tmp.dir() / "missing.bin", "Graph not found: "},
  };
  for (const auto& c : cases) {
    // The lambda returns 0 only when the error starts with the expected text, 1 for any other
    // error and 2 if the read succeeds.
    const auto outcome = routing_test::run_bounded(
        [&] {
          try {
            read_graph_file(c.path, kDefaultMaxGraphFileBytes);
          } catch (const CommandError& e) {
            if (std::string(e.what()).rfind(c.text, 0) == 0) return 0;
            std::fprintf(stderr, "%s: %s\n", c.path.c_str(), e.what());
            return 1;
          }
          return 2;
        },
        10, 64);
    EXPECT_TRUE(outcome.ok()) << c.path << ": " << outcome.describe();
  }

  // A real file reads back whole; a smaller limit refuses it.
  const std::string good = serialize(routing_test::monaco_graph());
  const auto file = sparse_file(tmp.dir(), "monaco.bin", good, good.size());
  // A limit equal to the file size still reads it, and one byte less refuses it, so the limit is
  // inclusive.
  EXPECT_EQ(read_graph_bytes(file, good.size()), good);
  EXPECT_EQ(read_graph_file(file, kDefaultMaxGraphFileBytes), routing_test::monaco_graph());
  EXPECT_EQ(failure_of_file(file, good.size() - 1).rfind("Deserialize error: the file has", 0), 0u);
}

// The route id keeps its sign in the file name, and graph_path creates the routing-graphs folder
// as it builds the path.
TEST(GraphFile, PathIsPerRouteUnderRoutingGraphs) {
  routing_test::TempDataHome home;
  const auto dir = home.dir() / "app.tovrik.desktop" / "routing-graphs";
  EXPECT_EQ(graph_path(-2), dir / "-2.bin");
  EXPECT_EQ(graph_path(7), dir / "7.bin");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(GraphFile, PathFailures) {
  routing_test::TempDataHome home;
  // A file where the folder should be.
  std::filesystem::create_directories(home.dir() / "app.tovrik.desktop");
  { std::ofstream(home.dir() / "app.tovrik.desktop" / "routing-graphs") << "x"; }
  // A plain file where the folder should be makes the folder creation fail with a "mkdir error: "
  // text; FAIL() catches a graph_path that returns instead.
  try {
    graph_path(1);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("mkdir error: ", 0), 0u) << e.what();
  }

  // No data folder at all: neither an absolute XDG_DATA_HOME nor HOME.
  const std::string home_env = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::unsetenv("HOME");
  // Stays empty if graph_path does not throw, and an empty text fails the prefix check below.
  std::string text;
  try {
    graph_path(1);
  } catch (const CommandError& e) {
    text = e.what();
  }
  if (!home_env.empty()) ::setenv("HOME", home_env.c_str(), 1);
  EXPECT_EQ(text.rfind("No app data dir: ", 0), 0u) << text;
}

}  // namespace
