#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <string>

#include "routing/osm/osm_xml.h"
#include "bounded_run.h"
#include "routing_support.h"

namespace {

using namespace tovrik::routing::osm;

const char* kExtract = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6">
  <node id="5" lat="43.5" lon="7.25"/>
  <node id="1" lat="43.1" lon="7.1"><tag k="highway" v="crossing"/></node>
  <node id="9" lat="40" lon="7"/>
  <node id="2" lat="43.2" lon="7.2"/>
  <way id="100"><nd ref="1"/><nd ref="2"/><nd ref="404"/>
    <tag k="highway" v="residential"/><tag k="name" v="Rue &amp; Co"/><tag k="oneway" v="-1"/>
    <tag k="maxspeed" v="30 km/h"/></way>
  <way id="101"><nd ref="9"/><nd ref="2"/><tag k="highway" v="footway"/></way>
  <way id="102"><nd ref="5"/><nd ref="1"/><tag k="highway" v="service"/><tag k="junction" v="roundabout"/></way>
  <way id="103"><nd ref="5"/><nd ref="2"/><tag k="building" v="yes"/></way>
  <relation id="7"><member type="way" ref="100" role=""/><tag k="highway" v="primary"/></relation>
</osm>
)";

TEST(OsmXml, KeepsWhatTheOverpassQueryWouldReturn) {
  routing_test::TempDataHome tmp;
  const auto plain = tmp.dir() / "area.osm";
  { std::ofstream(plain) << kExtract; }
  const auto packed = tmp.dir() / "area.osm.gz";
  {
    gzFile out = gzopen(packed.c_str(), "wb");
    gzputs(out, kExtract);
    gzclose(out);
  }
  for (const auto& file : {plain, packed}) {
    SCOPED_TRACE(file.string());
    const OsmData d = read_osm_xml(file);
    // Nodes of kept ways only, each once, in file order; ways in file order.
    ASSERT_EQ(d.nodes.size(), 3u);
    EXPECT_EQ(d.nodes[0].id, 5);
    EXPECT_EQ(d.nodes[1].id, 1);
    EXPECT_EQ(d.nodes[2].id, 2);
    EXPECT_EQ(d.nodes[0].lat, 43.5);
    ASSERT_EQ(d.ways.size(), 2u);
    EXPECT_EQ(d.ways[0].name, "Rue & Co");
    EXPECT_EQ(d.ways[0].direction, Direction::Backward);
    EXPECT_EQ(d.ways[0].node_ids, (std::vector<int64_t>{1, 2, 404}));
    ASSERT_TRUE(d.ways[0].maxspeed_mph);
    EXPECT_NEAR(*d.ways[0].maxspeed_mph, 30 * 0.621371, 1e-9);
    EXPECT_EQ(d.ways[1].highway, "service");
    EXPECT_EQ(d.ways[1].direction, Direction::Forward);
  }
  const auto broken = tmp.dir() / "broken.osm";
  { std::ofstream(broken) << "<osm><node id=\"1\""; }
  EXPECT_THROW(read_osm_xml(broken), XmlReadError);
  EXPECT_THROW(read_osm_xml(tmp.dir() / "missing.osm"), XmlReadError);
}


std::string failure_of(std::string_view xml, const XmlLimits& limits = {}) {
  try {
    read_osm_xml_text(xml, limits);
  } catch (const XmlReadError& e) {
    return e.what();
  }
  return "(no failure)";
}

std::string two_node_extract(const std::string& lat, const std::string& lon) {
  return R"(<osm><node id="1" lat=")" + lat + R"(" lon=")" + lon +
         R"("/><node id="2" lat="0" lon="0"/><node id="3" lat="nan" lon="nan"/>)"
         R"(<way id="9"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/></way></osm>)";
}

TEST(OsmXml, UsedNodesOffTheGlobeAreRefused) {
  // Node 3 is used by no way: its position is never looked at.
  EXPECT_EQ(read_osm_xml_text(two_node_extract("90", "-180")).nodes.size(), 2u);
  for (const auto& [lat, lon] : std::vector<std::pair<std::string, std::string>>{
           {"nan", "7"}, {"43", "inf"}, {"-infinity", "7"}, {"90.000001", "7"}, {"43", "180.5"},
           {"43", ""}, {"x", "7"}}) {
    const std::string text = failure_of(two_node_extract(lat, lon));
    EXPECT_NE(text.find("extract line 1: node 1 has an invalid position"), std::string::npos)
        << lat << "," << lon << ": " << text;
  }
  // A node without any position (a deleted one) is left out, as before.
  const auto d = read_osm_xml_text(
      R"(<osm><node id="1"/><node id="2" lat="0" lon="0"/>)"
      R"(<way id="9"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/></way></osm>)");
  ASSERT_EQ(d.nodes.size(), 1u);
  EXPECT_EQ(d.nodes[0].id, 2);
}

// One gzip member holding `text`.
std::string gzip_member(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `head`, `count` copies of `block`, then `tail`, as a gzip file of concatenated members (which
// a reader unpacks as one stream): hundreds of megabytes unpacked, written in an instant.
std::filesystem::path gzip_file(const std::filesystem::path& path, const std::string& head,
                                const std::string& block, size_t count, const std::string& tail) {
  std::ofstream out(path, std::ios::binary);
  out << gzip_member(head);
  const std::string packed = gzip_member(block);
  for (size_t i = 0; i < count; ++i) out << packed;
  out << gzip_member(tail);
  return path;
}

TEST(OsmXml, HostileExtractsStayWithinTimeAndMemory) {
  routing_test::TempDataHome tmp;
  const std::string kWay = R"(<way id="9"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/></way>)";

  // A 256 MB attribute packed into a few hundred kilobytes: refused after about a megabyte,
  // where reading it whole took minutes (every new piece reparses the token from its start).
  const auto long_token = gzip_file(tmp.dir() / "token.osm.gz", R"(<osm><node id="1" lat="0" lon="0" note=")",
                                    std::string(1 << 20, 'a'), 256, R"("/></osm>)");
  // 64 MB of nodes no way uses, then the two that one way uses: only those two are held.
  std::string unused;
  while (unused.size() < (1 << 20)) unused += R"(<node id="1000000" lat="43.7" lon="7.4"/>)" "\n";
  const auto many_nodes = gzip_file(
      tmp.dir() / "nodes.osm.gz", "<osm>\n", unused, 64,
      R"(<node id="1" lat="0" lon="0"/><node id="2" lat="0" lon="0.001"/>)" + kWay + "</osm>");

  struct Case {
    const char* name;
    std::filesystem::path file;
    XmlLimits limits;
    std::string expect;  // a part of the error text, or empty for a result of two nodes
  };
  XmlLimits small_cap;
  small_cap.max_unpacked_bytes = 30'000'000;
  const Case cases[] = {
      {"long token", long_token, {}, "a tag or text longer than 1048576 bytes (the --max-token-bytes limit)"},
      {"unused nodes", many_nodes, {}, ""},
      {"unpacked size cap", many_nodes, small_cap, "unpacks to more than 30000000 bytes (the --max-extract-bytes limit)"},
  };
  for (const auto& c : cases) {
    const auto outcome = routing_test::run_bounded(
        [&] {
          try {
            const auto d = read_osm_xml(c.file, c.limits);
            return c.expect.empty() && d.nodes.size() == 2 && d.ways.size() == 1 ? 0 : 1;
          } catch (const XmlReadError& e) {
            if (!c.expect.empty() && std::string(e.what()).find(c.expect) != std::string::npos) return 0;
            std::fprintf(stderr, "%s: %s\n", c.name, e.what());
            return 1;
          }
        },
        30, 32);
    EXPECT_TRUE(outcome.ok()) << c.name << ": " << outcome.describe();
  }
}

}  // namespace
