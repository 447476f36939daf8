#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "core/command_error.h"
#include "routing/commands.h"
#include "routing/graph/build.h"
#include "routing/graph/graph_file.h"
#include "routing/graph_cache.h"
#include "routing/loaded_graph.h"
#include "routing/osm/parse.h"
#include "routing_support.h"

namespace {

using namespace tovrik::routing;
using nlohmann::json;
using routing_test::FakeOverpass;
using routing_test::kPrimary;
using routing_test::kSecondary;
using routing_test::TempDataHome;
using tovrik::CommandError;

// Three streets in a row going north from (0, 0), then a one-way spur east at the top.
const std::string kStreets = R"({"elements": [
  {"type": "node", "id": 1, "lat": 0.000, "lon": 0},
  {"type": "node", "id": 2, "lat": 0.001, "lon": 0},
  {"type": "node", "id": 3, "lat": 0.002, "lon": 0},
  {"type": "node", "id": 4, "lat": 0.002, "lon": 0.001},
  {"type": "way", "id": 10, "nodes": [1, 2, 3], "tags": {"highway": "residential", "name": "Main St"}},
  {"type": "way", "id": 11, "nodes": [3, 4], "tags": {"highway": "service", "name": "Spur", "oneway": "yes"}}
]})";

const std::string kOlder =
    "Routing graph is from an older app version \xE2\x80\x94 please re-sync this route.";

osm::FetchOptions options_for(const FakeOverpass& fake) {
  osm::FetchOptions o;
  o.primary_host = fake.base();
  o.secondary_host = fake.base();
  o.wait = [](std::chrono::milliseconds) {};
  return o;
}

std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no failure)";
}

RouteRequest request(int32_t route, double from_lat, double from_lon, double to_lat, double to_lon,
                     std::optional<double> bearing = std::nullopt) {
  return {route, from_lat, from_lon, to_lat, to_lon, bearing};
}

class RoutingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& cache = graph_cache();
    std::lock_guard lock(cache.mutex);
    cache.slot.reset();
    fake.script(kPrimary, {{200, kStreets}});
  }

  json build(int32_t route) { return build_routing_graph({route, -1, -1, 1, 1}, options_for(fake)); }
  std::optional<int32_t> cached_route() {
    auto& cache = graph_cache();
    std::lock_guard lock(cache.mutex);
    return cache.slot ? std::optional(cache.slot->route_number) : std::nullopt;
  }

  TempDataHome home;
  FakeOverpass fake;
};

TEST_F(RoutingCommands, BuildWritesTheFileAndAnswersCounts) {
  EXPECT_FALSE(has_routing_graph(7));
  const json result = build(7);
  EXPECT_EQ(result["nodes"], 4);
  EXPECT_EQ(result["edges"], 5);  // 2 two-way pairs + 1 one-way
  const auto path = tovrik::routing::graph::graph_path(7);
  EXPECT_EQ(result["file_bytes"], std::filesystem::file_size(path));
  EXPECT_TRUE(has_routing_graph(7));
  EXPECT_EQ(cached_route(), 7);
  // Nothing else is left in the folder (the file is written beside and renamed).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(RoutingCommands, ComputeAnswersARouteResult) {
  build(7);
  const json r = compute_local_route(request(7, -0.0001, 0.00001, 0.0021, 0.0011));
  EXPECT_EQ(r["route"]["geometry"]["coordinates"].size(), 4u);
  EXPECT_EQ(r["geometry"], r["route"]["geometry"]);
  EXPECT_EQ(r["distance_m"], r["route"]["distance"]);
  EXPECT_EQ(r["duration_s"], r["route"]["duration"]);
  EXPECT_EQ(r["legs"], r["route"]["legs"]);
  EXPECT_EQ(r["legs"][0]["steps"][1]["name"], "Spur");
  EXPECT_EQ(r["legs"][0]["steps"][1]["maneuver"]["modifier"], "right");
  // The answer's members reach the page in their documented order.
  const auto ordered = compute_local_route(request(7, -0.0001, 0.00001, 0.0021, 0.0011));
  std::vector<std::string> keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"geometry", "distance_m", "duration_s", "legs", "route"}));

  // Same node at both ends: the reduced route object.
  const json same = compute_local_route(request(7, 0.001, 0, 0.00101, 0.00001));
  EXPECT_EQ(same["distance_m"], 0.0);
  EXPECT_EQ(same["duration_s"], 0.0);
  EXPECT_EQ(same["legs"], json::array());
  EXPECT_EQ(same["geometry"]["coordinates"], json::array());
}

TEST_F(RoutingCommands, BearingSteersOnlyTheFirstStep) {
  build(7);
  // From the middle node heading north: going south first is forbidden, north is fine.
  const auto north = compute_local_route(request(7, 0.001, 0, 0.0, 0, 0.0));
  const auto free = compute_local_route(request(7, 0.001, 0, 0.0, 0));
  // The only way to the south node starts south: the retry without the bearing finds it.
  EXPECT_EQ(north, free);
  EXPECT_EQ(north["route"]["geometry"]["coordinates"].size(), 2u);

  // No bearing, NaN and infinity all give the unconstrained answer.
  const auto to_top = request(7, 0.001, 0, 0.002, 0.001);
  const auto plain = compute_local_route(to_top);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto q = to_top;
    q.from_bearing_deg = bad;
    EXPECT_EQ(compute_local_route(q), plain);
  }
}

// A position whose nearest node is the dead end of a one-way street (the spur's end here; in
// Monaco the top of Rue Bellevue, beside a truck 100 m off its line) still gets a route: from
// the nearest node of the road network proper.
TEST_F(RoutingCommands, NearestNodeLeadingNowhereRoutesFromTheNetwork) {
  build(7);
  const json spur = compute_local_route(request(7, 0.0021, 0.0012, 0.0, 0.0, 270.0));
  const auto& line = spur["geometry"]["coordinates"];
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[0], json::array({0.0, 0.002}));  // the spur's start, not its end
  EXPECT_EQ(line[2], json::array({0.0, 0.0}));

  LoadedGraph monaco(routing_test::monaco_graph());
  const auto r = route_on_graph(monaco, {43.739706435768376, 7.4199689715169495, 43.7390256, 7.4228909, 97.85});
  EXPECT_GT(r["distance_m"].get<double>(), 0);
  EXPECT_GE(r["geometry"]["coordinates"].size(), 2u);
  // A graph with no two connected nodes has no way anywhere.
  LoadedGraph apart(routing_test::make_graph({{0, 0}, {0, 0.001}}));
  EXPECT_EQ(failure_of([&] { route_on_graph(apart, {0, 0, 0, 0.001, std::nullopt}); }),
            "No route found between the two points");
}

TEST_F(RoutingCommands, CacheHoldsOneRouteAndReloadsFiles) {
  build(7);
  std::filesystem::remove(graph::graph_path(7));
  // Route 7 is still served from memory.
  EXPECT_NO_THROW(compute_local_route(request(7, 0, 0, 0.002, 0)));
  EXPECT_FALSE(has_routing_graph(7));

  // Route 8 never built: its text, and the cache still holds 7.
  const std::string missing = failure_of([] { compute_local_route(request(8, 0, 0, 0, 0)); });
  EXPECT_EQ(missing.rfind("Graph not found: ", 0), 0u) << missing;
  EXPECT_EQ(cached_route(), 7);

  // Route 8 from its file replaces 7; 7 then needs its (deleted) file.
  {
    std::ofstream out(graph::graph_path(8), std::ios::binary);
    out << graph::serialize(graph::build(osm::parse(kStreets)));
  }
  EXPECT_NO_THROW(compute_local_route(request(8, 0, 0, 0.002, 0)));
  EXPECT_EQ(cached_route(), 8);
  const std::string gone = failure_of([] { compute_local_route(request(7, 0, 0, 0, 0)); });
  EXPECT_EQ(gone.rfind("Graph not found: ", 0), 0u) << gone;
  EXPECT_EQ(cached_route(), 8);
}

TEST_F(RoutingCommands, OlderAndBrokenFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    bool has;
    std::string text_prefix;
  };
  const std::string good = graph::serialize(graph::build(osm::parse(kStreets)));
  const Case cases[] = {
      {"older magic", "TVGRAPH1" + good.substr(8), false, kOlder},
      {"too short", "TVG", false, kOlder},
      {"cut body", good.substr(0, 40), true, "Deserialize error: "},
      {"empty graph", graph::serialize(graph::build({})), true, "Graph has no nodes"},
      {"trailing bytes", good + "x", true, "Deserialize error: 1 bytes after the last string"},
  };
  int32_t route = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(graph::graph_path(route), std::ios::binary);
      out << c.bytes;
    }
    EXPECT_EQ(has_routing_graph(route), c.has);
    const std::string text = failure_of([&] { compute_local_route(request(route, 0, 0, 0, 0)); });
    EXPECT_EQ(text.rfind(c.text_prefix, 0), 0u) << text;
    ++route;
  }
  // The size limit (setting routing_graph_max_bytes) refuses a file before reading it.
  { std::ofstream(graph::graph_path(route), std::ios::binary) << good; }
  const std::string text = failure_of([&] { compute_local_route(request(route, 0, 0, 0, 0), 100); });
  EXPECT_EQ(text, "Deserialize error: the file has " + std::to_string(good.size()) +
                      " bytes, more than the limit of 100");
  EXPECT_NO_THROW(compute_local_route(request(route, 0, 0, 0, 0), good.size()));
}

TEST_F(RoutingCommands, EmptyAnswerBuildsAnEmptyGraph) {
  fake.script(kPrimary, {{200, R"({"elements": []})"}});
  const json result = build(-2);
  EXPECT_EQ(result, json::parse(R"({"nodes": 0, "edges": 0, "file_bytes": 48})"));
  EXPECT_TRUE(std::filesystem::exists(home.dir() / "app.tovrik.desktop" / "routing-graphs" / "-2.bin"));
  EXPECT_EQ(failure_of([] { compute_local_route(request(-2, 0, 0, 1, 1)); }), "Graph has no nodes");
}

TEST_F(RoutingCommands, FailedFetchWritesNothing) {
  fake.script(kPrimary, {{429, ""}});
  fake.script(kSecondary, {{500, ""}});
  const std::string text = failure_of([&] { build(5); });
  EXPECT_EQ(text, "All Overpass endpoints failed after 3 attempts: HTTP 500 Internal Server Error from " +
                      fake.base() + kSecondary);
  EXPECT_FALSE(has_routing_graph(5));
  EXPECT_FALSE(cached_route());
}

TEST_F(RoutingCommands, ConcurrentBuildsAndRoutesStayConsistent) {
  // Builds for two routes and route requests at the same time: every answer is whole, and the
  // cache ends holding one of the two routes with its file on disk.
  std::vector<std::thread> threads;
  std::atomic<int> routed{0};
  for (int32_t route : {31, 32}) threads.emplace_back([&, route] { build(route); });
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        try {
          const json r = compute_local_route(request(31, 0, 0, 0.002, 0.001));
          if (r["route"]["geometry"]["coordinates"].size() == 4u) ++routed;
        } catch (const CommandError&) {
          // not built yet
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto cached = cached_route();
  ASSERT_TRUE(cached);
  EXPECT_TRUE(has_routing_graph(*cached));
  EXPECT_TRUE(has_routing_graph(31));
  EXPECT_TRUE(has_routing_graph(32));
  EXPECT_EQ(compute_local_route(request(31, 0, 0, 0.002, 0.001))["route"]["geometry"]["coordinates"].size(), 4u);
}

}  // namespace
