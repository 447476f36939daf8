// The routing service over real regions: the pages' request forms answered in the shape of
// recorded OSRM answers, durations equal to a plain Dijkstra on two real extracts, trips against
// the exact optimum and against nearest-neighbour plus 2-opt, and OSRM's error answers.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "region_support.h"
#include "routing/graph/geo.h"
#include "routing/osrm/polyline.h"
#include "routing/osrm/service.h"

namespace {

using namespace region_test;
using nlohmann::json;
namespace region = tovrik::routing::region;
namespace osrm = tovrik::routing::osrm;

std::shared_ptr<const region::Region> region_of(const RoutingGraph& g) {
  // Each node gets the external id 1000 plus its index, so ids are distinct and never zero.
  std::vector<int64_t> ids(g.node_count());
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = 1000 + static_cast<int64_t>(i);
  return region::Region::from_graph(g, ids);
}

const osrm::OsrmService& monaco_service() {
  // The Monaco service is built once, with default limits, on the first call, and then shared by
  // every test that uses it.
  static const osrm::OsrmService s(region_of(monaco()), {});
  return s;
}

json get(const osrm::OsrmService& s, const std::string& target, int expect_status = 200) {
  // The target is split at the first '?'. The path goes before it and the query string, without
  // the '?', goes after it. With no '?' the query is empty. A status mismatch prints the first 300
  // bytes of the body, and a body that is not JSON makes parse throw, which fails the test.
  const size_t q = target.find('?');
  const auto a = s.handle("GET", target.substr(0, q), q == std::string::npos ? "" : target.substr(q + 1));
  EXPECT_EQ(a.status, expect_status) << target << "\n" << a.body.substr(0, 300);
  return json::parse(a.body);
}

std::string lonlat(double lon, double lat) {
  char buf[64];
  // Coordinates are written longitude first with six decimals, which is the order the service's
  // paths use.
  std::snprintf(buf, sizeof buf, "%.6f,%.6f", lon, lat);
  return buf;
}

std::string node_coordinate(const RoutingGraph& g, NodeIndex v) { return lonlat(g.node_lon[v], g.node_lat[v]); }

// Monte Carlo, Monaco-Ville, La Condamine, Fontvieille.
const std::string kStops = "7.4246,43.7384;7.4197,43.7311;7.4260,43.7403;7.4153,43.7275";

// Every member the recorded answer holds with a value is in ours with the same JSON type; arrays
// compare their first elements when both have one.
void expect_same_shape(const json& recorded, const json& ours, const std::string& where) {
  // The recorded answers hold these keys, but this service does not produce them, so they are
  // skipped. Any numeric value counts as the same kind, "number".
  static const std::set<std::string> not_ours = {"pronunciation", "rotary_name", "rotary_pronunciation", "exit",
                                                 "driving_side", "nodes", "message", "classes", "lanes"};
  auto kind = [](const json& v) { return v.is_number() ? std::string("number") : std::string(v.type_name()); };
  ASSERT_EQ(kind(recorded), kind(ours)) << where;
  // Objects are compared key by key, skipping members that are null in the recording. Arrays are
  // compared only through their first elements, so an empty array on either side passes.
  if (recorded.is_object()) {
    for (const auto& [key, value] : recorded.items()) {
      if (value.is_null() || not_ours.contains(key)) continue;
      ASSERT_TRUE(ours.contains(key)) << where << "." << key;
      expect_same_shape(value, ours[key], where + "." + key);
    }
  } else if (recorded.is_array() && !recorded.empty() && !ours.empty()) {
    expect_same_shape(recorded[0], ours[0], where + "[0]");
  }
}

json recorded(const std::string& name) {
  return json::parse(read_text(fixture("osrm/" + name)));  // the parser skips a byte-order mark
}

TEST(OsrmService, ThePagesRequestFormsAnswerInTheRecordedShapes) {
  const auto& s = monaco_service();
  // Driver app (with a heading), route precompute, route editor line, optimisation: current and trip.
  const json driver = get(s, "/route/v1/driving/" + kStops +
                                 "?overview=full&geometries=geojson&steps=true&annotations=true&continue_straight=true"
                                 "&bearings=" + "90%2C30%3B%3B%3B");
  const json precompute = get(s, "/route/v1/driving/" + kStops + "?overview=full&geometries=geojson&steps=true&continue_straight=true");
  const json editor = get(s, "/route/v1/driving/" + kStops + "?overview=full&geometries=geojson&continue_straight=true");
  const json current = get(s, "/route/v1/driving/" + kStops + "?overview=false");
  const json trip = get(s, "/trip/v1/driving/" + kStops + "?source=first&destination=last&roundtrip=false&geometries=geojson");
  const json polyline = get(s, "/route/v1/driving/" + kStops + "?overview=full&alternatives=true&annotations=true&steps=true");

  // The trip is left out of this loop because its answer holds "trips", not "routes". Four stops
  // give three legs.
  for (const json* a : {&driver, &precompute, &editor, &current, &polyline}) {
    EXPECT_EQ((*a)["code"], "Ok");
    ASSERT_EQ((*a)["routes"][0]["legs"].size(), 3u);
    EXPECT_EQ((*a)["waypoints"].size(), 4u);
  }
  expect_same_shape(recorded("berlin-three-stops-geojson.json"), precompute, "precompute");
  expect_same_shape(recorded("berlin-three-stops-geojson.json"), driver, "driver");
  expect_same_shape(recorded("berlin-three-stops-polyline-annotations.json"), polyline, "polyline");
  expect_same_shape(recorded("berlin-trip-four-stops-first-last.json"), trip, "trip");
  expect_same_shape(recorded("berlin-trip-three-stops.json"),
                    get(s, "/trip/v1/driving/7.4246,43.7384;7.4197,43.7311;7.4260,43.7403?geometries=geojson"), "roundtrip");

  // Steps are the host's: depart first, arrive last in every leg, one leg per pair of stops.
  for (const auto& leg : precompute["routes"][0]["legs"]) {
    EXPECT_EQ(leg["steps"].front()["maneuver"]["type"], "depart");
    EXPECT_EQ(leg["steps"].back()["maneuver"]["type"], "arrive");
  }
  // Without steps=true each leg still has a steps array, but it is empty. overview=false drops the
  // route geometry.
  EXPECT_TRUE(editor["routes"][0]["legs"][0]["steps"].empty());
  EXPECT_FALSE(current["routes"][0].contains("geometry"));
  EXPECT_GT(current["routes"][0]["distance"].get<double>(), 1000);
  const auto& annotation = driver["routes"][0]["legs"][0]["annotation"];
  // The annotation lists every node of the leg, and one duration per segment between consecutive
  // nodes, hence one fewer duration.
  EXPECT_EQ(annotation["nodes"].size(), annotation["duration"].size() + 1);
  // The geometry of the encoded form decodes to the same line.
  const auto line = osrm::decode_polyline(polyline["routes"][0]["geometry"].get<std::string>(), 5);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), precompute["routes"][0]["geometry"]["coordinates"].size());
  // A trip from the first stop to the last visits every stop once.
  std::set<int> seen;
  // waypoint_index gives each input stop's position in the trip. source=first and destination=last
  // pin stops 0 and 3 to the ends.
  for (const auto& w : trip["waypoints"]) seen.insert(w["waypoint_index"].get<int>());
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(trip["waypoints"][0]["waypoint_index"], 0);
  EXPECT_EQ(trip["waypoints"][3]["waypoint_index"], 3);
  EXPECT_EQ(trip["trips"][0]["legs"].size(), 3u);

  // number=3 asks for three candidates, ordered from nearest to farthest.
  const json nearest = get(s, "/nearest/v1/driving/7.4246,43.7384?number=3");
  ASSERT_EQ(nearest["waypoints"].size(), 3u);
  EXPECT_LE(nearest["waypoints"][0]["distance"].get<double>(), nearest["waypoints"][2]["distance"].get<double>());
  EXPECT_EQ(nearest["waypoints"][0]["nodes"].size(), 2u);
  // sources=0;1 selects two rows, while all four stops stay destinations. A stop's duration to
  // itself is 0.
  const json table = get(s, "/table/v1/driving/" + kStops + "?sources=0;1&annotations=duration,distance");
  EXPECT_EQ(table["durations"].size(), 2u);
  EXPECT_EQ(table["distances"][0].size(), 4u);
  EXPECT_EQ(table["durations"][0][0], 0.0);
  EXPECT_EQ(table["destinations"].size(), 4u);
}

// Route and table durations equal Dijkstra between the snapped nodes, on both real extracts.
TEST(OsrmService, RouteAndTableDurationsEqualDijkstraOnTwoRealExtracts) {
  std::mt19937 rng(17);
  for (const RoutingGraph* g : {&monaco(), &berkeley()}) {
    const auto reg = region_of(*g);
    const osrm::OsrmService s(reg, {});
    std::uniform_int_distribution<NodeIndex> pick(0, static_cast<NodeIndex>(g->node_count() - 1));
    // A point is kept only when snapping its own coordinate returns the same node. The service and
    // the reference Dijkstra then start from identical nodes, and the loop draws until 12 such
    // points are found.
    std::vector<NodeIndex> points;  // nodes of the road network proper, where snapping keeps them
    while (points.size() < 12) {
      const NodeIndex v = pick(rng);
      if (reg->snapper().snap(g->node_lat[v], g->node_lon[v])->node == v) points.push_back(v);
    }
    std::string coords;
    for (NodeIndex v : points) coords += (coords.empty() ? "" : ";") + node_coordinate(*g, v);
    const json table = get(s, "/table/v1/driving/" + coords);
    for (size_t i = 0; i < points.size(); ++i) {
      const auto from = reg->snapper().snap(g->node_lat[points[i]], g->node_lon[points[i]])->node;
      const auto reference = dijkstra(*g, from);
      for (size_t j = 0; j < points.size(); ++j) {
        const auto to = reg->snapper().snap(g->node_lat[points[j]], g->node_lon[points[j]])->node;
        const auto& cell = table["durations"][i][j];
        if (reference[to] == kNoPath) {
          EXPECT_TRUE(cell.is_null());
          continue;
        }
        // Table durations are in seconds, so multiplied by 1000 and rounded they must equal the
        // reference in milliseconds. null stands for an unreachable pair.
        EXPECT_EQ(std::llround(cell.get<double>() * 1000), static_cast<long long>(reference[to]));
        // A route is requested only for rows 0, 3, 6 and 9 off the diagonal, which is 44 route
        // requests per extract.
        if (i == j || i % 3 != 0) continue;
        const json route = get(s, "/route/v1/driving/" + node_coordinate(*g, points[i]) + ";" +
                                      node_coordinate(*g, points[j]) + "?overview=false");
        EXPECT_EQ(std::llround(route["routes"][0]["duration"].get<double>() * 1000), static_cast<long long>(reference[to]));
      }
    }
  }
}

// The test's own references: exact optimum by dynamic programming, and nearest neighbour + 2-opt.
double path_cost(const std::vector<std::vector<double>>& c, const std::vector<size_t>& order) {
  double sum = 0;
  // This is the cost of an open path from the first to the last index, with no return to the
  // start.
  for (size_t k = 0; k + 1 < order.size(); ++k) sum += c[order[k]][order[k + 1]];
  return sum;
}

// This is Held–Karp dynamic programming with start 0 and end n-1 fixed, over the inner nodes 1 to
// n-2. best[mask][j] is the cheapest path from 0 that visits exactly the inner nodes in mask and
// ends at inner j, which is node j+1. Masks can be handled in increasing order because adding a
// bit always gives a larger mask. For n=10 there are 256 masks of 8 entries. n must be at least 3.
double exact_path_optimum(const std::vector<std::vector<double>>& c) {
  const size_t n = c.size(), last = n - 1, inner = n - 2;
  std::vector<std::vector<double>> best(size_t{1} << inner, std::vector<double>(inner, 1e18));
  for (size_t j = 0; j < inner; ++j) best[size_t{1} << j][j] = c[0][j + 1];
  for (size_t mask = 1; mask < best.size(); ++mask) {
    for (size_t j = 0; j < inner; ++j) {
      if (!(mask >> j & 1)) continue;
      for (size_t k = 0; k < inner; ++k) {
        if (mask >> k & 1) continue;
        auto& to = best[mask | size_t{1} << k][k];
        to = std::min(to, best[mask][j] + c[j + 1][k + 1]);
      }
    }
  }
  double opt = 1e18;
  for (size_t j = 0; j < inner; ++j) opt = std::min(opt, best.back()[j] + c[j + 1][last]);
  return opt;
}

// Greedy construction comes first. The walk starts at 0 with the end node reserved and always
// moves to the nearest unused node; best == 0 means none is picked yet, since node 0 is already
// used. 2-opt then reverses every interior segment i..j with 1 <= i < j <= n-2, which keeps both
// ends fixed. A reversal is accepted only if it gains more than 1e-9, and the passes repeat until
// a full pass improves nothing.
double nearest_neighbour_two_opt(const std::vector<std::vector<double>>& c) {
  const size_t n = c.size();
  std::vector<size_t> order{0};
  std::vector<bool> used(n, false);
  used[0] = used[n - 1] = true;
  while (order.size() < n - 1) {
    size_t best = 0;
    for (size_t j = 0; j < n; ++j) {
      if (!used[j] && (best == 0 || c[order.back()][j] < c[order.back()][best])) best = j;
    }
    used[best] = true;
    order.push_back(best);
  }
  order.push_back(n - 1);
  for (bool improved = true; improved;) {
    improved = false;
    for (size_t i = 1; i + 1 < n; ++i) {
      for (size_t j = i + 1; j + 1 < n; ++j) {
        auto candidate = order;
        std::reverse(candidate.begin() + static_cast<long>(i), candidate.begin() + static_cast<long>(j) + 1);
        if (path_cost(c, candidate) < path_cost(c, order) - 1e-9) {
          order = candidate;
          improved = true;
        }
      }
    }
  }
  return path_cost(c, order);
}

TEST(OsrmService, TripsAreNearOptimalSmallAndBeatNearestNeighbourWithTwoOptLarge) {
  const auto& s = monaco_service();
  const RoutingGraph& g = monaco();
  std::mt19937 rng(23);
  // Random stops are drawn inside a box around the extract. The cost matrix comes from the
  // service's own table, so the trip and both references rank orders by the same durations.
  std::uniform_real_distribution<double> lat(43.727, 43.745), lon(7.413, 7.435);
  for (size_t n : {5, 8, 10, 100}) {
    std::string coords;
    for (size_t i = 0; i < n; ++i) coords += (coords.empty() ? "" : ";") + lonlat(lon(rng), lat(rng));
    const json table = get(s, "/table/v1/driving/" + coords);
    std::vector<std::vector<double>> c(n, std::vector<double>(n));
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) c[i][j] = table["durations"][i][j].get<double>();
    }
    const json trip = get(s, "/trip/v1/driving/" + coords + "?source=first&destination=last&roundtrip=false&overview=false");
    const double got = trip["trips"][0]["duration"].get<double>();
    // Up to 10 stops the trip must be within 2% of the exact optimum. At 100 stops it must
    // strictly beat nearest neighbour with 2-opt.
    if (n <= 10) {
      EXPECT_LE(got, exact_path_optimum(c) * 1.02 + 1e-6) << n << " stops";
    } else {
      EXPECT_LT(got, nearest_neighbour_two_opt(c)) << n << " stops";
    }
  }
  (void)g;
}

TEST(OsrmService, BadInputGetsTheApiErrorAnswer) {
  const auto& s = monaco_service();
  const std::string two = "7.4246,43.7384;7.4197,43.7311";
  struct Case {
    std::string target;
    std::string code;
  };
  // Each case must answer 400 with its code and a non-empty message. A latitude of 93.73 is out of
  // range, and so is bearing 400. A single bearing for two coordinates is a count mismatch. Paris
  // lies outside the region, and 1 m radiuses snap nothing. roundtrip=false without source and
  // destination is refused.
  const Case cases[] = {
      {"/route/v1/driving/7.42,43.73;abc", "InvalidQuery"},
      {"/route/v1/driving/7.42;7.43,43.74", "InvalidQuery"},
      {"/route/v1/driving/7.42,43.73;7.43,nan", "InvalidQuery"},
      {"/route/v1/driving/7.42,93.73;7.43,43.74", "InvalidValue"},
      {"/route/v1/driving/" + two + "?bearings=400,30;", "InvalidValue"},
      {"/route/v1/driving/" + two + "?bearings=90,30", "InvalidOptions"},
      {"/route/v1/driving/" + two + "?steps=maybe", "InvalidQuery"},
      {"/route/v1/driving/" + two + "?frobnicate=1", "InvalidQuery"},
      {"/route/v1/driving/" + two + "?geometries=kml", "InvalidQuery"},
      {"/route/v1/driving/7.4246,43.7384", "InvalidOptions"},
      {"/route/v1/driving/" + two + ";2.35,48.85", "NoSegment"},
      {"/route/v1/driving/" + two + "?radiuses=1;1", "NoSegment"},
      {"/fly/v1/driving/" + two, "InvalidService"},
      {"/route/v2/driving/" + two, "InvalidVersion"},
      {"/route/v1/driving", "InvalidUrl"},
      {"/nearest/v1/driving/7.42,43.73?number=1000", "TooBig"},
      {"/trip/v1/driving/" + two + "?roundtrip=false", "NotImplemented"},
  };
  for (const auto& c : cases) {
    const json a = get(s, c.target, 400);
    EXPECT_EQ(a["code"], c.code) << c.target;
    EXPECT_FALSE(a["message"].get<std::string>().empty());
  }
  // Limits are settings.
  osrm::ServiceLimits small;
  // With every limit set to 2, four stops exceed the route, table and trip limits. A table with
  // one source and two destinations still passes even though four coordinates are given. Any
  // method other than GET answers 405.
  small.max_route_coordinates = 2;
  small.max_table_size = 2;
  small.max_trip_coordinates = 2;
  const osrm::OsrmService limited(region_of(monaco()), small);
  EXPECT_EQ(get(limited, "/route/v1/driving/" + kStops, 400)["code"], "TooBig");
  EXPECT_EQ(get(limited, "/table/v1/driving/" + kStops, 400)["code"], "TooBig");
  EXPECT_EQ(get(limited, "/trip/v1/driving/" + kStops, 400)["code"], "TooBig");
  EXPECT_EQ(get(limited, "/table/v1/driving/" + kStops + "?sources=0&destinations=1;2")["code"], "Ok");
  EXPECT_EQ(s.handle("POST", "/route/v1/driving/" + two, "").status, 405);
}

TEST(OsrmService, DisconnectedRoadsAnswerNoRouteAndNoTrips) {
  // Two separate loops of equal size: both count as road network, neither reaches the other.
  RoutingGraph g;
  g.strings = {""};
  for (double base : {0.0, 1.0}) {
    for (int k = 0; k < 4; ++k) {
      g.node_lat.push_back(base + (k / 2) * 0.001);
      g.node_lon.push_back(base + (k % 2) * 0.001);
    }
  }
  g.adjacency.resize(8);
  for (uint32_t base : {0u, 4u}) {
    for (uint32_t k : {0u, 1u, 3u, 2u}) {
      const uint32_t next = k == 0 ? 1 : k == 1 ? 3 : k == 3 ? 2 : 0;
      g.adjacency[base + k].push_back({base + next, 1000, 0, 0, 0, 0});
    }
  }
  const osrm::OsrmService s(region_of(g), {});
  const std::string coords = lonlat(0, 0) + ";" + lonlat(1, 1);
  // Across the squares, route answers NoRoute, trip answers NoTrips and the table cell is null.
  // Within one square the route succeeds.
  EXPECT_EQ(get(s, "/route/v1/driving/" + coords, 400)["code"], "NoRoute");
  EXPECT_EQ(get(s, "/trip/v1/driving/" + coords, 400)["code"], "NoTrips");
  EXPECT_TRUE(get(s, "/table/v1/driving/" + coords)["durations"][0][1].is_null());
  EXPECT_EQ(get(s, "/route/v1/driving/" + lonlat(0, 0) + ";" + lonlat(0.001, 0.001))["code"], "Ok");
}

TEST(OsrmService, BearingChoosesTheFirstStepAndNeverBlocksTheRoute) {
  const auto& s = monaco_service();
  const RoutingGraph& g = monaco();
  const auto reg = region_of(g);
  int checked = 0;
  // Every 37th node is tried that snaps to itself and has at least two outgoing edges. The
  // requested bearing points along its second edge, with a 10 degree range. At least 6 nodes must
  // be checked.
  for (NodeIndex v = 0; v < g.node_count() && checked < 20; v += 37) {
    if (reg->snapper().snap(g.node_lat[v], g.node_lon[v])->node != v || g.adjacency[v].size() < 2) continue;
    const auto& e = g.adjacency[v][1];
    const int bearing = static_cast<int>(std::lround(tovrik::routing::graph::node_bearing(g, v, e.to))) % 360;
    const json a = get(s, "/route/v1/driving/" + node_coordinate(g, v) + ";7.4197,43.7311?steps=true&bearings=" +
                              std::to_string(bearing) + ",10;");
    ASSERT_EQ(a["code"], "Ok");
    const int after = a["routes"][0]["legs"][0]["steps"][0]["maneuver"]["bearing_after"].get<int>();
    // This is the circular difference, in the range 0 to 180. Adding 540 keeps the operand of %
    // positive, because C++ % of a negative number is negative. For example, after=5 and
    // bearing=355 give -350, then 190, then 10. The allowance of 11 is one degree over the
    // requested range.
    const int off = std::abs(((after - bearing) % 360 + 540) % 360 - 180);
    EXPECT_LE(off, 11) << "node " << v;
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

// 3000 requests are made, each from a random seed with 1 to 6 random inserts, deletions or
// replacements. The alphabet includes the bytes 0x01 and 0xff.
TEST(OsrmService, FuzzedPathsAndQueriesAlwaysAnswerJson) {
  const auto& s = monaco_service();
  std::mt19937 rng(29);
  const std::string seeds[] = {
      "/route/v1/driving/" + kStops + "?overview=full&geometries=geojson&steps=true&annotations=true&bearings=90,30;;;",
      "/trip/v1/driving/" + kStops + "?source=first&destination=last&roundtrip=false",
      "/table/v1/driving/" + kStops + "?sources=0;1&destinations=2;3&annotations=distance",
      "/nearest/v1/driving/7.42,43.73?number=2",
      "/route/v1/driving/polyline(_p~iF~ps|U_ulLnnqC)?radiuses=unlimited;5",
  };
  const std::string alphabet = "/?&=;,.%-+0123456789abcdefghijklmnopqrstuvwxyz()_~\x01\xff";
  std::uniform_int_distribution<size_t> which(0, std::size(seeds) - 1), letter(0, alphabet.size() - 1), edits(1, 6);
  for (int k = 0; k < 3000; ++k) {
    std::string t = seeds[which(rng)];
    for (size_t e = edits(rng); e > 0; --e) {
      std::uniform_int_distribution<size_t> at(0, t.size());
      // The position may equal the length: an insert then appends, and a deletion or replacement
      // is skipped.
      const size_t p = at(rng);
      switch (rng() % 3) {
        case 0: t.insert(p, 1, alphabet[letter(rng)]); break;
        case 1: if (p < t.size()) t.erase(p, 1); break;
        default: if (p < t.size()) t[p] = alphabet[letter(rng)]; break;
      }
    }
    const size_t q = t.find('?');
    const auto a = s.handle("GET", t.substr(0, q), q == std::string::npos ? "" : t.substr(q + 1));
    // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
    // Every answer must be JSON with a code, and its status must be 200 exactly when the code is
    // Ok.
    const json body = json::parse(a.body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << t;
    ASSERT_TRUE(body.contains("code")) << t;
    EXPECT_EQ(a.status == 200, body["code"] == "Ok") << t;
  }
}

}  // namespace
