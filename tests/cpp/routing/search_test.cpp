#include <gtest/gtest.h>

#include <queue>
#include <random>

#include "routing/graph/geo.h"
#include "routing/graph/nearest_node.h"
#include "routing/graph/search.h"
#include "bounded_run.h"
#include "routing/loaded_graph.h"
#include "routing/osm/parse.h"
#include "routing_support.h"

namespace {

using namespace tovrik::routing::graph;
using routing_test::add_edge;
using routing_test::make_graph;

// A node at a distance of about `metres` from (0, 0) along `bearing` degrees.
std::pair<double, double> towards(double bearing, double metres = 100) {
  const double deg = metres / 111195.0;
  return {deg * std::cos(bearing * kDegToRad), deg * std::sin(bearing * kDegToRad)};
}

TEST(NeighborsAgainstHeading, ForbidsTheSectorBehind) {
  struct Case {
    const char* name;
    double heading;
    std::vector<double> edge_bearings;
    std::vector<uint32_t> forbidden;  // node indices (edge k leads to node k + 1)
  };
  const Case cases[] = {
      {"north heading, south-west and north roads", 0, {210, 0}, {1}},
      {"heading 350, road at 175", 350, {175}, {1}},
      {"inside and outside the tolerance", 0, {125, 235, 115, 245}, {1, 2}},
      {"negative heading", -90, {90, 270}, {1}},
      {"heading above 360", 450, {270, 90}, {1}},
      {"nothing behind", 90, {90, 45, 135}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<double, double>> nodes = {{0, 0}};
    for (double b : c.edge_bearings) nodes.push_back(towards(b));
    auto g = make_graph(nodes);
    for (uint32_t k = 0; k < c.edge_bearings.size(); ++k) add_edge(g, 0, k + 1, 1000);
    EXPECT_EQ(neighbors_against_heading(g, 0, c.heading, 60), c.forbidden);
  }
  // Parallel edges list their target twice; a start beyond the graph gives nothing.
  auto g = make_graph({{0, 0}, towards(180)});
  add_edge(g, 0, 1, 1);
  add_edge(g, 0, 1, 2);
  EXPECT_EQ(neighbors_against_heading(g, 0, 0, 60), (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(neighbors_against_heading(g, 7, 0, 60).empty());
}

TEST(RouteSearch, Cases) {
  // 0 -- 1 -- 2 in a row going east, 3 north of 0; a one-way 1 -> 2.
  auto g = make_graph({{0, 0}, {0, 0.001}, {0, 0.002}, {0.001, 0}, {0.001, 0.001}});
  add_edge(g, 0, 1, 1000);
  add_edge(g, 1, 0, 1000);
  add_edge(g, 1, 2, 1000);
  add_edge(g, 0, 3, 1000);
  add_edge(g, 3, 0, 1000);
  add_edge(g, 3, 4, 1000);
  add_edge(g, 4, 1, 1000);

  EXPECT_EQ(route_with_constraints(g, 2, 2, {}), (Path{2}));
  EXPECT_EQ(route_with_constraints(g, 0, 2, {}), (Path{0, 1, 2}));
  EXPECT_FALSE(route_with_constraints(g, 2, 0, {}));  // against the one-way
  EXPECT_EQ(route_with_constraints(g, 0, 2, {1}), (Path{0, 3, 4, 1, 2}));
  EXPECT_FALSE(route_with_constraints(g, 0, 2, {1, 3}));  // only forbidden first steps
  EXPECT_FALSE(route_with_constraints(g, 0, 5, {}));      // beyond the graph
  EXPECT_FALSE(route_with_constraints(g, 9, 0, {}));

  // The forbidden list applies to the first step only: 1 may be passed later.
  EXPECT_EQ(route_with_constraints(g, 3, 2, {0}), (Path{3, 4, 1, 2}));

  // An edge to a node beyond the graph is absent.
  auto broken = g;
  add_edge(broken, 0, 99, 0);
  EXPECT_EQ(route_with_constraints(broken, 0, 2, {}), (Path{0, 1, 2}));
}

TEST(RouteSearch, EqualCostPathsAlwaysGiveTheSameOne) {
  // A square: 0 -> 1 -> 3 and 0 -> 2 -> 3 cost the same; the heap order decides.
  auto g = make_graph({{0, 0}, {0.001, 0}, {0, 0.001}, {0.001, 0.001}});
  add_edge(g, 0, 2, 500);
  add_edge(g, 0, 1, 500);
  add_edge(g, 1, 3, 500);
  add_edge(g, 2, 3, 500);
  const auto first = route_with_constraints(g, 0, 3, {});
  ASSERT_TRUE(first);
  SearchWorkspace ws;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(route_with_constraints(g, 0, 3, {}, ws), first);
  // Node 1 and node 2 are equally far from the goal, so (total, index) takes 1 first.
  EXPECT_EQ(*first, (Path{0, 1, 3}));
}

TEST(RouteSearch, LargestEdgeTimesAndHeuristic) {
  auto g = make_graph({{0, 0}, {0, 0.001}, {0, 0.002}});
  add_edge(g, 0, 1, std::numeric_limits<uint32_t>::max());
  add_edge(g, 1, 2, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(route_with_constraints(g, 0, 2, {}), (Path{0, 1, 2}));
  EXPECT_EQ(heuristic(g, 0, 0), 0u);
  EXPECT_EQ(heuristic(g, 0, 2), static_cast<uint64_t>(haversine_m(0, 0, 0, 0.002) / 29.06 * 1000));
}

// Plain Dijkstra over the same edges: the reference for the best cost.
std::optional<uint64_t> dijkstra_cost(const RoutingGraph& g, uint32_t s, uint32_t t) {
  std::vector<uint64_t> dist(g.node_count(), std::numeric_limits<uint64_t>::max());
  using Item = std::pair<uint64_t, uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
  dist[s] = 0;
  q.emplace(0, s);
  while (!q.empty()) {
    auto [d, u] = q.top();
    q.pop();
    if (d > dist[u]) continue;
    if (u == t) return d;
    for (const auto& e : g.adjacency[u]) {
      if (d + e.time_ms < dist[e.to]) {
        dist[e.to] = d + e.time_ms;
        q.emplace(dist[e.to], e.to);
      }
    }
  }
  return std::nullopt;
}

uint64_t path_cost(const RoutingGraph& g, const Path& p) {
  uint64_t total = 0;
  for (size_t k = 0; k + 1 < p.size(); ++k) {
    uint64_t best = std::numeric_limits<uint64_t>::max();
    for (const auto& e : g.adjacency[p[k]]) {
      if (e.to == p[k + 1]) best = std::min<uint64_t>(best, e.time_ms);
    }
    total += best;
  }
  return total;
}

// Random road-like graph: points in a box, each joined to a few near neighbours at speeds of
// 15 to 65 mph, some one-way.
RoutingGraph random_graph(std::mt19937& rng, uint32_t n) {
  std::uniform_real_distribution<double> coord(0, 0.02);
  std::vector<std::pair<double, double>> nodes;
  for (uint32_t i = 0; i < n; ++i) nodes.emplace_back(45 + coord(rng), 7 + coord(rng));
  auto g = make_graph(nodes);
  std::uniform_int_distribution<uint32_t> pick(0, n - 1);
  std::uniform_real_distribution<double> mph(15, 65);
  for (uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      // the nearest of a few random candidates keeps edges short
      uint32_t best = pick(rng);
      for (int c = 0; c < 6; ++c) {
        const uint32_t cand = pick(rng);
        if (node_distance_m(g, i, cand) < node_distance_m(g, i, best)) best = cand;
      }
      const uint32_t t = static_cast<uint32_t>(node_distance_m(g, i, best) / (mph(rng) * kMphToMps) * 1000);
      add_edge(g, i, best, t);
      if (rng() % 4 != 0) add_edge(g, best, i, t);
    }
  }
  return g;
}

TEST(RouteSearch, AStarMatchesDijkstraOnRandomGraphsAndMonaco) {
  std::mt19937 rng(7);
  int compared = 0;
  for (int round = 0; round < 20; ++round) {
    const auto g = random_graph(rng, 300);
    std::uniform_int_distribution<uint32_t> pick(0, 299);
    SearchWorkspace ws;
    for (int q = 0; q < 20; ++q) {
      const uint32_t s = pick(rng), t = pick(rng);
      const auto path = route_with_constraints(g, s, t, {}, ws);
      const auto ref = dijkstra_cost(g, s, t);
      ASSERT_EQ(path.has_value(), ref.has_value()) << s << " -> " << t;
      if (ref) {
        EXPECT_EQ(path_cost(g, *path), *ref);
        EXPECT_EQ(path->front(), s);
        EXPECT_EQ(path->back(), t);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 200);

  // Monaco has no posted speed above 65 mph.
  const auto& m = routing_test::monaco_graph();
  std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(m.node_count() - 1));
  SearchWorkspace ws;
  int found = 0;
  for (int q = 0; q < 150; ++q) {
    const uint32_t s = pick(rng), t = pick(rng);
    const auto path = route_with_constraints(m, s, t, {}, ws);
    const auto ref = dijkstra_cost(m, s, t);
    ASSERT_EQ(path.has_value(), ref.has_value());
    if (ref) {
      EXPECT_EQ(path_cost(m, *path), *ref);
      ++found;
    }
  }
  EXPECT_GT(found, 50);
}

TEST(RouteSearch, ReusedWorkspaceGivesTheSameAnswersAsFreshOnes) {
  std::mt19937 rng(11);
  const auto g = random_graph(rng, 500);
  std::uniform_int_distribution<uint32_t> pick(0, 499);
  SearchWorkspace shared;
  for (int q = 0; q < 100; ++q) {
    const uint32_t s = pick(rng), t = pick(rng);
    const std::vector<uint32_t> forbidden =
        q % 3 == 0 ? neighbors_against_heading(g, s, q * 37.0, 60) : std::vector<uint32_t>{};
    EXPECT_EQ(route_with_constraints(g, s, t, forbidden, shared),
              route_with_constraints(g, s, t, forbidden));
  }
}

TEST(NearestNode, IndexAnswersExactlyWhatTheLinearScanAnswers) {
  std::mt19937 rng(3);
  const auto& monaco = routing_test::monaco_graph();
  std::vector<RoutingGraph> graphs = {monaco, random_graph(rng, 1000)};
  // Duplicated positions and a graph on one line exercise the ties and flat grids.
  auto dup = make_graph({{1, 1}, {1, 1}, {1, 2}, {1, 1}, {1, 3}, {1, 2}});
  graphs.push_back(dup);
  graphs.push_back(make_graph({{5, 5}}));
  auto spread = make_graph({{-89.9, -179.9}, {89.9, 179.9}, {0, 0}, {10, 170}, {-10, -170}});
  graphs.push_back(spread);

  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), near(-0.03, 0.03),
      unit(0, 1);
  int checked = 0;
  for (const auto& g : graphs) {
    const NearestNodeIndex index(g);
    for (int q = 0; q < 3000; ++q) {
      double qlat, qlon;
      const uint32_t at = static_cast<uint32_t>(unit(rng) * static_cast<double>(g.node_count() - 1));
      switch (q % 4) {
        case 0: qlat = g.node_lat[at]; qlon = g.node_lon[at]; break;  // on a node: ties
        case 1: qlat = g.node_lat[at] + near(rng); qlon = g.node_lon[at] + near(rng); break;
        case 2: qlat = lat(rng); qlon = lon(rng); break;  // anywhere on earth
        default: qlat = g.node_lat[at] + near(rng) * 10; qlon = g.node_lon[at] + near(rng) * 10;
      }
      ASSERT_EQ(index.nearest(g, qlat, qlon), nearest_node_linear(g, qlat, qlon))
          << "at " << qlat << "," << qlon;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 15000);

  // Lowest index among equally near nodes; none for an empty graph; odd input falls back.
  EXPECT_EQ(NearestNodeIndex(dup).nearest(dup, 1, 1), 0u);
  EXPECT_EQ(NearestNodeIndex(dup).nearest(dup, 1, 2.1), 2u);
  const RoutingGraph empty;
  EXPECT_FALSE(NearestNodeIndex(empty).nearest(empty, 0, 0));
  EXPECT_EQ(NearestNodeIndex(dup).nearest(dup, std::nan(""), 0), nearest_node_linear(dup, std::nan(""), 0));
  EXPECT_EQ(NearestNodeIndex(dup).nearest(dup, 1, 541), nearest_node_linear(dup, 1, 541));
}

// Slivers and columns of an area: the grid keeps to its cell budget, answers exactly, and a
// query far from every node costs the cells of the grid, not the square of its rows.
TEST(NearestNode, SliversAndColumnsStayWithinTheCellBudget) {
  const auto outcome = routing_test::run_bounded(
      [] {
        std::vector<RoutingGraph> graphs = {
            make_graph({{0, 0}, {1, 1e-16}}), make_graph({{0, 0}, {1, 1e-20}}),
            make_graph({{0, 0}, {1e-300, 170}}), make_graph({{-89, 0}, {89, 1e-300}, {0, 5e-324}})};
        // 400,000 nodes on one meridian in two clusters: 200,000 rows, empty in the middle.
        RoutingGraph column;
        for (int i = 0; i < 400000; ++i) {
          column.node_lat.push_back(i % 2 == 0 ? -80 + i * 1e-8 : 80 - i * 1e-8);
          column.node_lon.push_back(0);
        }
        column.adjacency.resize(column.node_lat.size());
        column.strings = {""};
        graphs.push_back(std::move(column));
        const std::pair<double, double> queries[] = {{0.5, 0}, {0.5, 1e-17}, {0, 0}, {89.9, 179.9},
                                                     {-89.9, -179.9}, {45, -90}, {1, 0}, {0, 170}};
        for (const auto& g : graphs) {
          const NearestNodeIndex index(g);
          for (const auto& [lat, lon] : queries) {
            if (index.nearest(g, lat, lon) != nearest_node_linear(g, lat, lon)) return 1;
          }
        }
        // What an Overpass answer of two such nodes did to the host: a route right after the
        // download.
        tovrik::routing::LoadedGraph loaded(build(tovrik::routing::osm::parse(R"({"elements": [
          {"type": "node", "id": 1, "lat": 0, "lon": 0},
          {"type": "node", "id": 2, "lat": 1, "lon": 1e-16},
          {"type": "way", "id": 3, "nodes": [1, 2], "tags": {"highway": "primary"}}]})")));
        const auto r = tovrik::routing::route_on_graph(loaded, {0.4, 0, 0.6, 0, std::nullopt});
        return r["distance_m"].get<double>() > 0 ? 0 : 1;
      },
      20, 256);
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

}  // namespace
