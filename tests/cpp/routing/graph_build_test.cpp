/*
 * Checks how graph::build turns parsed OSM data into a routing graph: which edges a way's
 * direction produces, how travel times follow from a posted or class speed, what missing or
 * repeated node ids do, and how names, refs, highway classes and junctions are interned into the
 * strings table. way() and three_nodes() put small inputs together: nodes with ids 100, 200 and
 * 300 lie north of each other and become indices 0, 1 and 2. A last test reads the Monaco extract
 * and checks that only routable ways and the nodes they use are kept.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <limits>

#include "routing/graph/build.h"
#include "routing/graph/geo.h"
#include "routing/loaded_graph.h"
#include "routing/osm/overpass_query.h"
#include "routing/osm/parse.h"
#include "routing_support.h"

namespace {

using namespace tovrik::routing;
using graph::Edge;
using osm::Direction;
using osm::OsmData;
using osm::OsmWay;

// Defaults give a two-way, unnamed residential way with no posted speed.
OsmWay way(std::vector<int64_t> ids, Direction direction = Direction::Both,
           std::string name = "", std::optional<double> mph = std::nullopt,
           std::string highway = "residential") {
  OsmWay w;
  w.node_ids = std::move(ids);
  w.direction = direction;
  w.name = std::move(name);
  w.maxspeed_mph = mph;
  w.highway = std::move(highway);
  return w;
}

OsmData three_nodes(std::vector<OsmWay> ways) {
  OsmData d;
  // About 111 m apart along the meridian; ids 100, 200 and 300 become node indices 0, 1 and 2 in
  // this order.
  d.nodes = {{100, 0.0, 0.0}, {200, 0.001, 0.0}, {300, 0.002, 0.0}};
  d.ways = std::move(ways);
  return d;
}

TEST(GraphBuild, EdgesFollowTheWayDirection) {
  struct Case {
    const char* name;
    Direction direction;
    std::vector<std::pair<uint32_t, uint32_t>> edges;  // (from, to) in insertion order
  };
  // Both directions give the forward edge first, then the reverse one.
  const Case cases[] = {
      {"both", Direction::Both, {{0, 1}, {1, 0}}},
      {"forward", Direction::Forward, {{0, 1}}},
      {"backward", Direction::Backward, {{1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = graph::build(three_nodes({way({100, 200}, c.direction)}));
    std::vector<std::pair<uint32_t, uint32_t>> got;
    // Collects (from, to) pairs by node index, then in adjacency order, which is the insertion
    // order the cases expect.
    for (uint32_t from = 0; from < g.adjacency.size(); ++from) {
      for (const Edge& e : g.adjacency[from]) got.emplace_back(from, e.to);
    }
    EXPECT_EQ(got, c.edges);
    EXPECT_EQ(g.edge_count(), c.edges.size());
  }
}

TEST(GraphBuild, TravelTimesFromPostedOrClassSpeed) {
  const double d = graph::haversine_m(0, 0, 0.001, 0);  // about 111 m
  struct Case {
    const char* name;
    std::optional<double> mph;
    std::string highway;
    uint32_t time_ms;
  };
  const Case cases[] = {
      {"class speed", std::nullopt, "residential", static_cast<uint32_t>(d / (25 * 0.44704) * 1000)},
      {"motorway", std::nullopt, "motorway", static_cast<uint32_t>(d / (65 * 0.44704) * 1000)},
      {"unknown class", std::nullopt, "footway", static_cast<uint32_t>(d / (25 * 0.44704) * 1000)},
      {"posted", 50.0, "residential", static_cast<uint32_t>(d / (50 * 0.44704) * 1000)},
      {"posted zero", 0.0, "residential", std::numeric_limits<uint32_t>::max()},
      {"posted negative", -5.0, "residential", 0},
      {"posted tiny", 1e-9, "residential", std::numeric_limits<uint32_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = graph::build(three_nodes({way({100, 200}, Direction::Forward, "", c.mph, c.highway)}));
    ASSERT_EQ(g.adjacency[0].size(), 1u);
    EXPECT_EQ(g.adjacency[0][0].time_ms, c.time_ms);
  }
  EXPECT_EQ(graph::travel_time_ms(0, 0), 0u);  // not a number
}

TEST(GraphBuild, UnusablePostedSpeedsMakeNoFreeDetour) {
  // A direct road of 1,112 m and a detour of 1,572 m whose posted speed varies.
  const auto answer = [](const std::string& maxspeed) {
    return R"({"elements": [
      {"type": "node", "id": 1, "lat": 0, "lon": 0},
      {"type": "node", "id": 2, "lat": 0, "lon": 0.01},
      {"type": "node", "id": 3, "lat": 0.005, "lon": 0.005},
      {"type": "way", "id": 10, "nodes": [1, 2], "tags": {"highway": "residential"}},
      {"type": "way", "id": 11, "nodes": [1, 3, 2],
       "tags": {"highway": "residential", "maxspeed": ")" + maxspeed + R"("}}]})";
  };
  struct Case {
    const char* maxspeed;
    bool detour;
  };
  // Only 100 mph makes the detour faster: 1,572 m at 44.7 m/s is about 35 s, while the direct
  // 1,112 m at 25 mph is about 99.5 s, hence the thresholds of 30 and 99 s below. The other speeds
  // must leave the direct road the best.
  const Case cases[] = {{"nan", false}, {"inf", false}, {"-30", false}, {"0", false}, {"100", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxspeed);
    LoadedGraph loaded(graph::build(osm::parse(answer(c.maxspeed))));
    const auto r = route_on_graph(loaded, {0, 0, 0, 0.01, std::nullopt});
    EXPECT_NEAR(r["distance_m"].get<double>(), c.detour ? 1572.5 : 1111.9, 1);
    EXPECT_GT(r["duration_s"].get<double>(), c.detour ? 30 : 99);
  }
}

TEST(GraphBuild, MissingNodesCostOnlyTheirPairs) {
  // Id 999 is not among the nodes, so the pairs (100, 999) and (999, 200) give no edge; only 200
  // to 300, index 1 to 2, remains.
  auto g = graph::build(three_nodes({way({100, 999, 200, 300}, Direction::Forward)}));
  ASSERT_EQ(g.edge_count(), 1u);
  EXPECT_EQ(g.adjacency[1][0].to, 2u);

  // A repeated pair of ids is a zero-time loop; a repeated way gives parallel edges.
  g = graph::build(three_nodes({way({100, 100}, Direction::Forward), way({100, 200}, Direction::Forward),
                                way({100, 200}, Direction::Forward)}));
  // The 100 to 100 pair becomes a zero-time self-loop first, and the two identical ways add two
  // equal edges from 0 to 1.
  ASSERT_EQ(g.adjacency[0].size(), 3u);
  EXPECT_EQ(g.adjacency[0][0].to, 0u);
  EXPECT_EQ(g.adjacency[0][0].time_ms, 0u);
  EXPECT_EQ(g.adjacency[0][1], g.adjacency[0][2]);
}

TEST(GraphBuild, RepeatedNodeIdsKeepBothEntriesAndTheLaterIndex) {
  OsmData d = three_nodes({way({100, 300}, Direction::Forward)});
  // A second entry with id 100 is added at index 3; the way's 100 resolves to this later index, so
  // node 3 gets the edge to 2 and node 0 gets none, with four nodes in all.
  d.nodes.push_back({100, 0.003, 0.0});
  const auto g = graph::build(std::move(d));
  EXPECT_EQ(g.node_count(), 4u);
  ASSERT_EQ(g.adjacency[3].size(), 1u);
  EXPECT_EQ(g.adjacency[3][0].to, 2u);
  EXPECT_TRUE(g.adjacency[0].empty());
}

TEST(GraphBuild, StringsAreInternedInFirstSeenOrder) {
  OsmData d = three_nodes({});
  OsmWay a = way({100, 200}, Direction::Forward, "Main St");
  a.ref = "US 1";
  a.junction = "roundabout";
  OsmWay b = way({200, 300}, Direction::Forward, "Main St", std::nullopt, "primary");
  OsmWay c = way({300, 100}, Direction::Forward);
  d.ways = {a, b, c};
  const auto g = graph::build(std::move(d));
  // Index 0 is the empty string; a adds its name, ref, highway and junction in that order, b adds
  // only "primary", and c reuses "" and "residential".
  EXPECT_EQ(g.strings, (std::vector<std::string>{"", "Main St", "US 1", "residential", "roundabout",
                                                 "primary"}));
  // Edge fields are target, time, then the name, ref, highway and junction indices; the time is
  // copied from the result so only the target and the indices are compared.
  EXPECT_EQ(g.adjacency[0][0], (Edge{1, g.adjacency[0][0].time_ms, 1, 2, 3, 4}));
  EXPECT_EQ(g.adjacency[1][0], (Edge{2, g.adjacency[1][0].time_ms, 1, 0, 5, 0}));
  EXPECT_EQ(g.adjacency[2][0], (Edge{0, g.adjacency[2][0].time_ms, 0, 0, 3, 0}));
}

TEST(GraphBuild, MonacoExtractKeepsOnlyRoutableWaysAndTheirNodes) {
  const auto data = osm::read_osm_xml(routing_test::fixture("osm/monaco.osm.gz"));
  std::set<int64_t> ids;
  // No node id may appear twice in what the reader returns.
  for (const auto& n : data.nodes) EXPECT_TRUE(ids.insert(n.id).second) << "node twice " << n.id;
  std::set<int64_t> used;
  for (const auto& w : data.ways) {
    EXPECT_TRUE(osm::is_routable_highway(w.highway)) << w.highway;
    used.insert(w.node_ids.begin(), w.node_ids.end());
  }
  // Each node the reader keeps must be used by at least one kept way.
  for (const auto& n : data.nodes) EXPECT_TRUE(used.contains(n.id));
  EXPECT_GT(data.ways.size(), 500u);
  const auto& g = routing_test::monaco_graph();
  // The graph has one node per kept node entry, and more edges than nodes.
  EXPECT_EQ(g.node_count(), data.nodes.size());
  EXPECT_GT(g.edge_count(), g.node_count());
}

}  // namespace
