// Per-query time of the whole compute_local_route path (snap, search, synthesis) on Monaco and
// on a synthetic grid of about 100,000 nodes, with p50 and p99; and the two speed-ups the path
// relies on: the nearest-node grid against the linear scan, and reused search arrays against
// fresh ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "bench/routing_bench_data.h"
#include "routing/commands.h"
#include "routing/graph/build.h"
#include "routing/graph/graph_file.h"
#include "routing/graph/nearest_node.h"
#include "routing/graph/search.h"

namespace {

using namespace tovrik::routing;

// Holds a graph and the bounding box of its node coordinates, from which queries draws random
// endpoints. The constructor dereferences min and max, so the graph must have nodes.
struct Area {
  explicit Area(graph::RoutingGraph g) : graph(std::move(g)) {
    south = *std::min_element(graph.node_lat.begin(), graph.node_lat.end());
    north = *std::max_element(graph.node_lat.begin(), graph.node_lat.end());
    west = *std::min_element(graph.node_lon.begin(), graph.node_lon.end());
    east = *std::max_element(graph.node_lon.begin(), graph.node_lon.end());
  }
  graph::RoutingGraph graph;
  double south, west, north, east;
};

const Area& area(int which) {
  // An explicit copy is built from, so the shared Monaco extract stays untouched.
  static const Area monaco{graph::build(osm::OsmData(routing_bench::monaco_osm()))};
  static const Area grid{graph::build(routing_bench::grid_osm(316))};
  return which == 0 ? monaco : grid;
}

const char* label(int which) { return which == 0 ? "monaco" : "grid 100k nodes"; }

// With seed 42, each request draws from-lat, from-lon, to-lat and to-lon in that order. Requests
// at even indices also get a starting bearing in [0, 360); odd ones get none.
std::vector<RouteRequest> queries(int which, int32_t route, size_t count) {
  const Area& a = area(which);
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> lat(a.south, a.north), lon(a.west, a.east), deg(0, 360);
  std::vector<RouteRequest> out;
  for (size_t i = 0; i < count; ++i) {
    RouteRequest r{route, lat(rng), lon(rng), lat(rng), lon(rng), std::nullopt};
    if (i % 2 == 0) r.from_bearing_deg = deg(rng);
    out.push_back(r);
  }
  return out;
}

void set_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  // The maximum comes from the last element of the sorted vector.
  state.counters["max_us"] = micros.back();
}

void BM_ComputeLocalRoute(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  // mkdtemp replaces the XXXXXX in place, so dir then names the created directory, which
  // remove_all deletes at the end.
  char dir[] = "/tmp/tovrik-bench-XXXXXX";
  ::setenv("XDG_DATA_HOME", ::mkdtemp(dir), 1);
  // Route ids 100 and 101 keep the two areas' graph files apart.
  const int32_t route = 100 + which;
  {
    // Closed at the end of this block, so the file is complete before the first
    // compute_local_route reads it.
    std::ofstream out(graph::graph_path(route), std::ios::binary);
    out << graph::serialize(area(which).graph);
  }
  const auto qs = queries(which, route, 500);
  try {
    // Called once outside the timed loop; any exception is ignored because the call is made only
    // for its loading.
    compute_local_route(qs[0]);  // loads the file into the cache
  } catch (const std::exception&) {
  }
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
      // Cycles through the 500 requests.
      benchmark::DoNotOptimize(compute_local_route(qs[i++ % qs.size()]));
    } catch (const std::exception&) {
      // "No route found" between disconnected pieces is part of the workload
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  set_percentiles(state, micros);
  state.SetLabel(label(which));
  std::filesystem::remove_all(dir);
}

void BM_NearestNode(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  // range(1) == 1 selects the linear scan.
  const bool linear = state.range(1) == 1;
  const auto& g = area(which).graph;
  // The index is built outside the loop, so only lookups are timed; only each request's from point
  // is used.
  const graph::NearestNodeIndex index(g);
  const auto qs = queries(which, 0, 1000);
  size_t i = 0;
  for (auto _ : state) {
    const auto& q = qs[i++ % qs.size()];
    benchmark::DoNotOptimize(linear ? graph::nearest_node_linear(g, q.from_lat, q.from_lon)
                                    : index.nearest(g, q.from_lat, q.from_lon));
  }
  state.SetLabel(std::string(label(which)) + (linear ? ", linear scan" : ", grid index"));
}

// range(2) == 1: short trips (target within about 500 m), the common off-route request.
void BM_Search(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool fresh = state.range(1) == 1;
  const bool short_trips = state.range(2) == 1;
  const auto& g = area(which).graph;
  const graph::NearestNodeIndex index(g);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const auto& q : queries(which, 0, 500)) {
    // For short trips the target moves toward its random position by a difference × 0.003 / span.
    // Since the difference is at most the span, this is at most 0.003 degrees of latitude. For
    // example, a 0.1 degree difference over a 0.25 degree span moves 0.0012 degrees.
    const double to_lat = short_trips ? q.from_lat + (q.to_lat - q.from_lat) * 0.003 / (area(which).north - area(which).south) : q.to_lat;
    const double to_lon = short_trips ? q.from_lon + (q.to_lon - q.from_lon) * 0.004 / (area(which).east - area(which).west) : q.to_lon;
    pairs.emplace_back(*index.nearest(g, q.from_lat, q.from_lon), *index.nearest(g, to_lat, to_lon));
  }
  // Made once; the reused-arrays case shares it across all iterations.
  graph::SearchWorkspace ws;
  size_t i = 0;
  for (auto _ : state) {
    const auto [s, t] = pairs[i++ % pairs.size()];
    // Without a workspace, each call gets fresh arrays.
    if (fresh) benchmark::DoNotOptimize(graph::route_with_constraints(g, s, t, {}));
    else benchmark::DoNotOptimize(graph::route_with_constraints(g, s, t, {}, ws));
  }
  state.SetLabel(std::string(label(which)) + (short_trips ? ", short trips" : ", any trips") +
                (fresh ? ", fresh arrays" : ", reused arrays"));
}

BENCHMARK(BM_ComputeLocalRoute)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NearestNode)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);
// ArgsProduct runs all 8 combinations of area, arrays and trip length.
BENCHMARK(BM_Search)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
