/*
 * Tests synthesize_osrm_route, which turns a graph and a node path into an OSRM-style route JSON
 * of legs, steps and maneuvers. The Walk helper grows a graph one node at a time from (0, 0),
 * adding an edge from the last node with a chosen bearing, name, ref, junction and time, and
 * records the path, so each case writes a route as a list of legs. The tests pin the maneuver type
 * and modifier for each turn angle and name change, the totals and per-step fields, degenerate
 * paths, and that zero-length edges make no steps.
 */
#include <gtest/gtest.h>

#include "routing/graph/geo.h"
#include "routing/graph/osrm_route.h"
#include "routing_support.h"

namespace {

using namespace tovrik::routing::graph;
using nlohmann::json;
using routing_test::add_edge;
using routing_test::make_graph;

// One thousandth of a degree, about 111.2 m of latitude.
constexpr double kStep = 0.001;  // about 111 m at the equator

// Walks from (0, 0) by a list of (bearing, street) legs of ~111 m and builds the path's graph.
struct Walk {
  // String indices: 0 the empty text, 1 Main St, 2 Oak Ave, 3 roundabout, 4 US 1; the name, ref
  // and junction arguments of go and stay index this table.
  RoutingGraph g = make_graph({{0, 0}}, {"", "Main St", "Oak Ave", "roundabout", "US 1"});
  // The path begins at node 0.
  Path path{0};

  // Bearing 0 is north and 90 east: latitude grows by kStep·cos and longitude by kStep·sin, so
  // go(90, ...) from (0, 0) lands at (0, 0.001). Longitude is not scaled by latitude, which keeps
  // each leg near 111 m only close to the equator. The default 10,000 ms makes each leg 10 s.
  Walk& go(double bearing, uint32_t name, uint32_t ref = 0, uint32_t junction = 0,
           uint32_t time_ms = 10000) {
    const uint32_t from = path.back();
    const double lat = g.node_lat[from] + kStep * std::cos(bearing * kDegToRad);
    const double lon = g.node_lon[from] + kStep * std::sin(bearing * kDegToRad);
    g.node_lat.push_back(lat);
    g.node_lon.push_back(lon);
    // Keeps one adjacency list per node, so the new node's index is node_count() - 1.
    g.adjacency.emplace_back();
    const auto to = static_cast<uint32_t>(g.node_count() - 1);
    add_edge(g, from, to, time_ms, name, ref, junction);
    path.push_back(to);
    return *this;
  }

  // A second node at the same position (OSM has them: a barrier beside a junction node).
  Walk& stay(uint32_t name) {
    const uint32_t from = path.back();
    g.node_lat.push_back(g.node_lat[from]);
    g.node_lon.push_back(g.node_lon[from]);
    g.adjacency.emplace_back();
    const auto to = static_cast<uint32_t>(g.node_count() - 1);
    // A zero-time edge between two nodes at one position; the tests check that it makes no step of
    // its own.
    add_edge(g, from, to, 0, name);
    path.push_back(to);
    return *this;
  }

  json route() const { return synthesize_osrm_route(g, path); }
};

// Maneuver type and modifier joined by a slash, e.g. "turn/right", for each step of the first leg.
std::vector<std::string> kinds(const json& route) {
  std::vector<std::string> out;
  for (const auto& s : route["legs"][0]["steps"]) {
    out.push_back(s["maneuver"]["type"].get<std::string>() + "/" +
                  s["maneuver"]["modifier"].get<std::string>());
  }
  return out;
}

// Thresholds the cases pin: within one street a bend of 20 degrees adds no step, 30 gives
// continue/slight and 100 a plain turn; with a name or ref change, 10 degrees gives new name and
// 20 a slight turn. Unnamed to unnamed counts as a turn, which is also why the bends inside the
// unnamed roundabout read as turns after its entry. The depart step is straight whatever its
// heading.
TEST(OsrmRoute, StepTypesAndModifiers) {
  struct Case {
    const char* name;
    Walk walk;
    std::vector<std::string> steps;
  };
  std::vector<Case> cases;
  cases.push_back({"straight along one street", Walk().go(90, 1).go(90, 1).go(90, 1),
                   {"depart/straight", "arrive/straight"}});
  cases.push_back({"right turn onto another street", Walk().go(0, 1).go(90, 2),
                   {"depart/straight", "turn/right", "arrive/straight"}});
  cases.push_back({"left turn", Walk().go(0, 1).go(270, 2), {"depart/straight", "turn/left", "arrive/straight"}});
  cases.push_back({"bend of 30 within one street", Walk().go(0, 1).go(30, 1),
                   {"depart/straight", "continue/slight right", "arrive/straight"}});
  cases.push_back({"bend of -30 within one street", Walk().go(0, 1).go(330, 1),
                   {"depart/straight", "continue/slight left", "arrive/straight"}});
  cases.push_back({"bend of 20 within one street stays one step", Walk().go(0, 1).go(20, 1),
                   {"depart/straight", "arrive/straight"}});
  cases.push_back({"sharp bend within one street", Walk().go(0, 1).go(100, 1),
                   {"depart/straight", "turn/right", "arrive/straight"}});
  cases.push_back({"name change with a 10 degree turn", Walk().go(0, 1).go(10, 2),
                   {"depart/straight", "new name/straight", "arrive/straight"}});
  cases.push_back({"name change with a 20 degree turn", Walk().go(0, 1).go(340, 2),
                   {"depart/straight", "turn/slight left", "arrive/straight"}});
  cases.push_back({"unnamed road to unnamed road", Walk().go(0, 0).go(60, 0),
                   {"depart/straight", "turn/right", "arrive/straight"}});
  cases.push_back({"reference change alone", Walk().go(0, 1, 4).go(0, 1),
                   {"depart/straight", "new name/straight", "arrive/straight"}});
  cases.push_back({"u-turn onto the same street", Walk().go(0, 1).go(170, 1),
                   {"depart/straight", "turn/uturn", "arrive/straight"}});
  cases.push_back({"sharp left", Walk().go(0, 1).go(210, 2),
                   {"depart/straight", "turn/sharp left", "arrive/straight"}});
  cases.push_back({"depart ignores the turn", Walk().go(180, 1),
                   {"depart/straight", "arrive/straight"}});
  cases.push_back({"roundabout entry, then bends inside it",
                   Walk().go(0, 1).go(30, 0, 0, 3).go(60, 0, 0, 3).go(90, 0, 0, 3).go(120, 2),
                   {"depart/straight", "roundabout/slight right", "turn/slight right",
                    "turn/slight right", "turn/slight right", "arrive/straight"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kinds(c.walk.route()), c.steps);
  }
}

TEST(OsrmRoute, TurnStepCarriesCornerNameAndNumbers) {
  // Times of 4000 + 6000 + 2500 ms give 12.5 s. The first two legs share Main St and form the 10 s
  // depart step, and the right turn at node 2 onto Oak Ave with ref index 4 is the second step.
  const Walk w = Walk().go(0, 1, 0, 0, 4000).go(0, 1, 0, 0, 6000).go(90, 2, 4, 0, 2500);
  const json r = w.route();
  const double d01 = node_distance_m(w.g, 0, 1), d12 = node_distance_m(w.g, 1, 2),
               d23 = node_distance_m(w.g, 2, 3);
  // The expected sum adds the legs in path order, matching the order the route accumulates them,
  // so the doubles match exactly.
  EXPECT_DOUBLE_EQ(r["distance"].get<double>(), (d01 + d12) + d23);
  EXPECT_DOUBLE_EQ(r["duration"].get<double>(), 12.5);
  EXPECT_EQ(r["weight"], r["duration"]);
  EXPECT_EQ(r["weight_name"], "duration");
  EXPECT_EQ(r["geometry"]["type"], "LineString");
  EXPECT_EQ(r["geometry"]["coordinates"].size(), 4u);
  ASSERT_EQ(r["legs"].size(), 1u);
  const json& leg = r["legs"][0];
  EXPECT_EQ(leg["summary"], "");
  EXPECT_EQ(leg["distance"], r["distance"]);
  const json& steps = leg["steps"];
  ASSERT_EQ(steps.size(), 3u);

  const json& depart = steps[0];
  EXPECT_EQ(depart["name"], "Main St");
  EXPECT_EQ(depart["ref"], "");
  EXPECT_EQ(depart["mode"], "driving");
  EXPECT_DOUBLE_EQ(depart["duration"].get<double>(), 10.0);
  // Coordinates are [longitude, latitude]: the walk north changes the second value.
  EXPECT_EQ(depart["geometry"]["coordinates"],
            json::parse("[[0,0],[0,0.001],[0,0.002]]"));
  EXPECT_EQ(depart["maneuver"]["bearing_before"], 0);
  EXPECT_EQ(depart["maneuver"]["bearing_after"], 0);
  EXPECT_EQ(depart["intersections"], json::array());

  const json& turn = steps[1];
  EXPECT_EQ(turn["maneuver"]["type"], "turn");
  EXPECT_EQ(turn["maneuver"]["modifier"], "right");
  EXPECT_EQ(turn["maneuver"]["location"], json::parse("[0,0.002]"));
  EXPECT_EQ(turn["maneuver"]["bearing_before"], 0);
  EXPECT_EQ(turn["maneuver"]["bearing_after"], 90);
  EXPECT_EQ(turn["name"], "Oak Ave");
  EXPECT_EQ(turn["ref"], "US 1");
  EXPECT_DOUBLE_EQ(turn["distance"].get<double>(), d23);
  EXPECT_DOUBLE_EQ(turn["weight"].get<double>(), 2.5);

  const json& arrive = steps[2];
  EXPECT_EQ(arrive["maneuver"]["type"], "arrive");
  EXPECT_EQ(arrive["maneuver"]["modifier"], "straight");
  // The arrival is a zero-length step whose geometry repeats the final point and whose location is
  // the route's last coordinate.
  EXPECT_EQ(arrive["distance"], 0.0);
  EXPECT_EQ(arrive["name"], "Oak Ave");
  EXPECT_EQ(arrive["maneuver"]["bearing_before"], 90);
  EXPECT_EQ(arrive["geometry"]["coordinates"][0], arrive["geometry"]["coordinates"][1]);
  EXPECT_EQ(arrive["maneuver"]["location"], r["geometry"]["coordinates"][3]);
}

TEST(OsrmRoute, ReducedAndOddPaths) {
  const Walk w = Walk().go(0, 1);
  // Paths of zero or one node have nothing to travel and give zero totals with no legs.
  for (const Path& p : {Path{}, Path{1}}) {
    const json r = synthesize_osrm_route(w.g, p);
    EXPECT_EQ(r, json::parse(R"({"distance":0.0,"duration":0.0,
      "geometry":{"type":"LineString","coordinates":[]},"legs":[]})"));
  }
  // A pair without an edge (only in an edited graph): duration 0, empty texts.
  const json r = synthesize_osrm_route(w.g, Path{1, 0});
  EXPECT_EQ(r["duration"], 0.0);
  EXPECT_GT(r["distance"].get<double>(), 100);
  EXPECT_EQ(r["legs"][0]["steps"][0]["name"], "");
  // A string index beyond the strings gives the empty text.
  Walk odd;
  // Index 77 lies past the five strings of Walk.
  odd.go(0, 77);
  EXPECT_EQ(odd.route()["legs"][0]["steps"][0]["name"], "");
  // Bearings round halves away from zero: 359.5 becomes 360.
  EXPECT_EQ(turn_angle(350, 10), 20);
  EXPECT_EQ(turn_angle(10, 350), -20);
  EXPECT_EQ(turn_angle(0, 180), 180);
  EXPECT_EQ(turn_angle(180, 0), 180);
  // modifier_for maps -170 to a u-turn, 44.9 to slight right and -135 to sharp left.
  EXPECT_STREQ(modifier_for(-170), "uturn");
  EXPECT_STREQ(modifier_for(44.9), "slight right");
  EXPECT_STREQ(modifier_for(-135), "sharp left");
}

TEST(OsrmRoute, NodesAtOnePositionMakeNoStepOfTheirOwn) {
  using Kinds = std::vector<std::string>;
  // At the start: no 0 m depart heading north and no made-up turn after it.
  json r = Walk().stay(1).go(90, 1).go(90, 1).route();
  // Two 111.2 m legs east after a zero-length start give one depart of about 222.4 m heading 90,
  // not a 0 m depart heading north.
  EXPECT_EQ(kinds(r), (Kinds{"depart/straight", "arrive/straight"}));
  EXPECT_NEAR(r["legs"][0]["steps"][0]["distance"].get<double>(), 222.4, 0.1);
  EXPECT_EQ(r["legs"][0]["steps"][0]["maneuver"]["bearing_after"], 90);
  EXPECT_EQ(r["legs"][0]["steps"][0]["name"], "Main St");
  // At the end: the arrival keeps the bearing of the last real edge.
  r = Walk().go(90, 1).stay(1).route();
  EXPECT_EQ(kinds(r), (Kinds{"depart/straight", "arrive/straight"}));
  EXPECT_EQ(r["legs"][0]["steps"][1]["maneuver"]["bearing_before"], 90);
  // At a corner, a zero-length edge belongs to the street it leads onto.
  r = Walk().go(0, 1).stay(1).go(90, 2).route();
  EXPECT_EQ(kinds(r), (Kinds{"depart/straight", "turn/right", "arrive/straight"}));
  EXPECT_EQ(r["legs"][0]["steps"][1]["name"], "Oak Ave");
  // bearing_before comes from the northward leg before the zero-length edge, so it stays 0.
  EXPECT_EQ(r["legs"][0]["steps"][1]["maneuver"]["bearing_before"], 0);
  // Every node at one position: one depart of 0 m, then the arrival.
  r = Walk().stay(1).stay(2).route();
  // With no distance at all the route is still one depart and one arrival, and the total distance
  // is 0.
  EXPECT_EQ(kinds(r), (Kinds{"depart/straight", "arrive/straight"}));
  EXPECT_EQ(r["distance"], 0.0);
}

}  // namespace
