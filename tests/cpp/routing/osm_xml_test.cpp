#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>

#include "routing/osm/osm_xml.h"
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

}  // namespace
