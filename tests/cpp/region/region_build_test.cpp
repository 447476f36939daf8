// The region build: the same graph from a PBF and from OSM XML of the same data, a folder that
// loads, manifest sections of other builds kept, and mismatched or missing files refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <osmium/io/gzip_compression.hpp>
#include <osmium/io/pbf_output.hpp>
#include <osmium/io/reader.hpp>
#include <osmium/io/writer.hpp>
#include <osmium/io/xml_input.hpp>

#include "region_support.h"
#include "routing/graph/graph_file.h"
#include "routing/region/extract_reader.h"
#include "routing/region/region.h"

namespace {

using namespace region_test;
namespace region = tovrik::routing::region;
using nlohmann::json;

// The Monaco fixture written as PBF by libosmium, in a temporary folder.
std::filesystem::path monaco_pbf(const TempDir& dir) {
  // Reads the gzipped XML fixture and writes the same data to a file with the .osm.pbf suffix,
  // from which libosmium picks the PBF output format; the reader's header is carried over.
  const auto out = dir.path() / "monaco.osm.pbf";
  osmium::io::Reader reader(fixture("osm/monaco.osm.gz").string());
  osmium::io::Writer writer(out.string(), reader.header());
  while (osmium::memory::Buffer buffer = reader.read()) writer(std::move(buffer));
  // The writer is closed before returning so the PBF on disk is complete when the tests open it.
  writer.close();
  reader.close();
  return out;
}

TEST(RegionBuild, PbfAndXmlOfOneExtractGiveTheSameFilesAndTheFolderLoads) {
  TempDir tmp;
  const auto pbf = monaco_pbf(tmp);
  // The written PBF and the gzipped XML fixture must be told apart, since both go into the same
  // build_region call.
  EXPECT_TRUE(region::looks_like_pbf(pbf));
  EXPECT_FALSE(region::looks_like_pbf(fixture("osm/monaco.osm.gz")));

  std::vector<std::string> phases;
  const json from_xml = region::build_region(fixture("osm/monaco.osm.gz"), tmp.path() / "xml",
                                             [&](std::string_view phase, double fraction) {
                                               // Only the report with fraction 0 records a name, so
                                               // the list at the next check holds each phase once,
                                               // in the order the build starts them.
                                               if (fraction == 0) phases.emplace_back(phase);
                                             });
  // The PBF build goes into its own folder without a progress callback, so its outputs can be
  // compared byte for byte with the XML build's.
  const json from_pbf = region::build_region(pbf, tmp.path() / "pbf");
  EXPECT_EQ((std::vector<std::string>{"reading extract", "building graph", "contracting", "writing"}), phases);
  // Equal routing sections and identical graph.bin and hierarchy.bin mean the input format leaves
  // no trace in what is routed on.
  EXPECT_EQ(from_xml["routing"], from_pbf["routing"]);
  EXPECT_EQ(read_text(tmp.path() / "xml/routing/graph.bin"), read_text(tmp.path() / "pbf/routing/graph.bin"));
  EXPECT_EQ(read_text(tmp.path() / "xml/routing/hierarchy.bin"), read_text(tmp.path() / "pbf/routing/hierarchy.bin"));

  // The region's graph is the host's graph of the extract, fastest parallel edge first.
  const auto loaded = region::Region::load(tmp.path() / "xml");
  // monaco() builds from the XML and then applies fastest_parallel_edge_first, so the loaded graph
  // must carry that same edge order.
  EXPECT_EQ(loaded->graph(), monaco());
  EXPECT_EQ(from_xml["format"], "tovrik-region");
  EXPECT_EQ(from_xml["version"], 1);
  EXPECT_EQ(from_xml["routing"]["nodes"], monaco().node_count());
  EXPECT_GT(from_xml["routing"]["shortcuts"].get<size_t>(), 0u);
  EXPECT_LT(from_xml["bounds"]["south"].get<double>(), from_xml["bounds"]["north"].get<double>());
  // This is a lower bound, not equality: more than half the nodes must be routable to the snapper.
  EXPECT_GT(loaded->snapper().routable_count(), monaco().node_count() / 2);
  // The loaded region keeps OSM ids per node index; index 0 must map to a positive id.
  EXPECT_GT(loaded->osm_node_id(0), 0);
}

TEST(RegionBuild, RebuildKeepsOtherSectionsAndMismatchedFilesAreRefused) {
  TempDir tmp;
  const auto dir = tmp.path() / "r";
  region::build_region(fixture("osm/monaco.osm.gz"), dir);
  json manifest = json::parse(read_text(dir / "region.json"));
  // A tiles section is added by hand; the rebuild below must keep it rather than write a fresh
  // manifest.
  manifest["tiles"] = json{{"file", "tiles/region.mbtiles"}};
  std::ofstream(dir / "region.json") << manifest.dump();
  region::build_region(fixture("osm/monaco.osm.gz"), dir);
  EXPECT_EQ(json::parse(read_text(dir / "region.json"))["tiles"]["file"], "tiles/region.mbtiles");
  EXPECT_NO_THROW(region::Region::load(dir));

  // A graph from another extract beside this hierarchy.
  const auto other = tovrik::routing::graph::serialize(berkeley());
  // The Berkeley graph replaces graph.bin while hierarchy.bin still comes from Monaco, so the load
  // must detect the mismatch.
  std::ofstream(dir / "routing/graph.bin", std::ios::binary | std::ios::trunc) << other;
  EXPECT_THROW(region::Region::load(dir), region::RegionError);

  // With the manifest gone the folder no longer loads, and a build from a missing input fails with
  // RegionError as well.
  std::filesystem::remove(dir / "region.json");
  EXPECT_THROW(region::Region::load(dir), region::RegionError);
  EXPECT_THROW(region::build_region(tmp.path() / "missing.osm.pbf", dir), region::RegionError);
}

TEST(RegionBuild, FastestParallelEdgeComesFirstAndTargetsKeepTheirOrder) {
  RoutingGraph g;
  g.node_lat = {0, 0, 0};
  g.node_lon = {0, 0.001, 0.002};
  g.strings = {"", "slow", "fast"};
  // Edges are to, time_ms, then name, ref, highway and junction string indices; node 0 has a slow
  // edge to 1 (900 ms), one to 2 (50 ms) and a fast edge to 1 (300 ms).
  g.adjacency = {{{1, 900, 1, 0, 0, 0}, {2, 50, 0, 0, 0, 0}, {1, 300, 2, 0, 0, 0}}, {}, {}};
  region::fastest_parallel_edge_first(g);
  ASSERT_EQ(g.adjacency[0].size(), 3u);
  // After the call the 300 ms edge leads the two edges to node 1 and the edge to node 2 stays
  // last, although its 50 ms is the fastest of all.
  EXPECT_EQ(g.adjacency[0][0].time_ms, 300u);
  EXPECT_EQ(g.adjacency[0][1].time_ms, 900u);
  EXPECT_EQ(g.adjacency[0][2].to, 2u);
}

}  // namespace
