// The routing service of tovrik-server over a region of about 90,000 nodes (a synthetic street
// grid): hierarchy query p50/p99 against a plain A* search on the same graph, the whole `route`
// request (snap, search, route object, JSON), a 100 by 100 `table` and a 100-stop `trip`.
// HTTP throughput is bench/routing_http.mjs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/routing_bench_data.h"
#include "routing/graph/build.h"
#include "routing/graph/search.h"
#include "routing/osrm/service.h"
#include "routing/region/ch_query.h"
#include "routing/region/region.h"

namespace {

using namespace tovrik::routing;

// A 300 by 300 grid of intersections gives the 90,000 nodes.
constexpr int kGridSide = 300;

// Built once and shared: region holds the contracted graph and service reads it through the shared
// pointer. The four bounds are the extremes of the node coordinates and limit where random points
// fall. contract_seconds times only Region::from_graph.
struct Fixture {
  std::shared_ptr<const region::Region> region;
  std::unique_ptr<osrm::OsrmService> service;
  double south = 0, west = 0, north = 0, east = 0;
  double contract_seconds = 0;
};

const Fixture& fixture() {
  // As a static local this is built on the first call, so building and contracting never fall
  // inside a timed loop.
  static const Fixture f = [] {
    Fixture out;
    auto g = graph::build(routing_bench::grid_osm(kGridSide));
    region::fastest_parallel_edge_first(g);
    const auto t0 = std::chrono::steady_clock::now();
    // Only this call is timed; the graph is moved in, so g must not be used afterwards.
    out.region = region::Region::from_graph(std::move(g), {});
    out.contract_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto& gr = out.region->graph();
    out.south = *std::min_element(gr.node_lat.begin(), gr.node_lat.end());
    out.north = *std::max_element(gr.node_lat.begin(), gr.node_lat.end());
    out.west = *std::min_element(gr.node_lon.begin(), gr.node_lon.end());
    out.east = *std::max_element(gr.node_lon.begin(), gr.node_lon.end());
    // Created last because it takes the finished region through the shared pointer.
    out.service = std::make_unique<osrm::OsrmService>(out.region, osrm::ServiceLimits{});
    return out;
  }();
  return f;
}

// A fixed seed gives the same points on every run. Latitude and longitude are drawn in turn from
// one generator, so the first k points do not depend on count.
std::vector<std::pair<double, double>> random_points(size_t count, uint32_t seed) {
  const auto& f = fixture();
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> lat(f.south, f.north), lon(f.west, f.east);
  std::vector<std::pair<double, double>> out;
  for (size_t i = 0; i < count; ++i) out.emplace_back(lat(rng), lon(rng));
  return out;
}

// Writes "lon,lat" pairs joined by ';' with 7 fixed decimals. For example, {40.1, -74.2} becomes
// "-74.2000000,40.1000000".
std::string coordinates(const std::vector<std::pair<double, double>>& points) {
  std::ostringstream out;
  out.precision(7);
  out << std::fixed;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) out << ';';
    out << points[i].second << ',' << points[i].first;
  }
  return out.str();
}

// Sorts in place and takes the element at index floor(q·(n−1)). For example, n = 1001 gives index
// 500 for p50 and index 990 for p99.
void set_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

std::vector<std::pair<graph::NodeIndex, graph::NodeIndex>> node_pairs(size_t count) {
  const auto& f = fixture();
  std::vector<std::pair<graph::NodeIndex, graph::NodeIndex>> out;
  // Points 2i and 2i+1 form pair i. Seed 7 means both variants of BM_NodeToNode get the same
  // pairs.
  const auto pts = random_points(2 * count, 7);
  for (size_t i = 0; i < count; ++i) {
    const auto a = f.region->snapper().snap(pts[2 * i].first, pts[2 * i].second);
    const auto b = f.region->snapper().snap(pts[2 * i + 1].first, pts[2 * i + 1].second);
    out.emplace_back(a->node, b->node);
  }
  return out;
}

// range(0) == 0: the hierarchy; 1: the host's A* on the same graph (the reference).
void BM_NodeToNode(benchmark::State& state) {
  const auto& f = fixture();
  const bool plain = state.range(0) == 1;
  const auto pairs = node_pairs(500);
  // The query object and workspace are made once, outside the loop, so allocation is untimed and
  // both are reused across pairs.
  region::ChQuery query(f.region->hierarchy());
  graph::SearchWorkspace ws;
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    const auto [s, t] = pairs[i++ % pairs.size()];
    // Each query is timed by hand so that percentiles can be computed; the framework's own time
    // also includes the push_back.
    const auto t0 = std::chrono::steady_clock::now();
    if (plain) {
      benchmark::DoNotOptimize(graph::route_with_constraints(f.region->graph(), s, t, {}, ws));
    } else {
      // Each side is a single seed at the snapped node, with offset 0.
      const region::Seed from{s, 0}, to{t, 0};
      benchmark::DoNotOptimize(query.shortest({&from, 1}, {&to, 1}));
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  set_percentiles(state, micros);
  state.counters["nodes"] = static_cast<double>(f.region->graph().node_count());
  state.counters["contract_s"] = f.contract_seconds;
  state.SetLabel(plain ? "A* on the graph" : "contraction hierarchy");
}

void BM_RouteRequest(benchmark::State& state) {
  const auto& f = fixture();
  std::vector<std::string> paths;
  // 1000 points make 500 routes from pairs (0,1), (2,3) and so on. The i + 1 < size condition
  // stops before an unpaired last point.
  const auto pts = random_points(1000, 11);
  for (size_t i = 0; i + 1 < pts.size(); i += 2) {
    paths.push_back("/route/v1/driving/" + coordinates({pts[i], pts[i + 1]}));
  }
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The whole request goes through handle, so parsing the path and query, snapping, searching
    // and writing JSON are all timed.
    const auto answer = f.service->handle("GET", paths[i++ % paths.size()], "overview=full&geometries=geojson&steps=true");
    // A non-200 answer marks the run failed, with the answer body as the message.
    if (answer.status != 200) state.SkipWithError(answer.body.c_str());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  set_percentiles(state, micros);
  state.SetLabel("route with steps, full geojson overview");
}

void BM_Table(benchmark::State& state) {
  const auto& f = fixture();
  // One fixed 100-point request is built before the loop, so composing the URL is never timed.
  const std::string path = "/table/v1/driving/" + coordinates(random_points(100, 13));
  for (auto _ : state) {
    const auto answer = f.service->handle("GET", path, "annotations=duration,distance");
    if (answer.status != 200) state.SkipWithError(answer.body.c_str());
  }
  state.SetLabel("100 x 100, durations and distances");
}

void BM_Trip(benchmark::State& state) {
  const auto& f = fixture();
  // Seed 17 gives stops that differ from the table's seed-13 points.
  const std::string path = "/trip/v1/driving/" + coordinates(random_points(100, 17));
  for (auto _ : state) {
    const auto answer = f.service->handle("GET", path, "source=first&destination=last&roundtrip=false&overview=full");
    if (answer.status != 200) state.SkipWithError(answer.body.c_str());
  }
  state.SetLabel("100 stops, first to last");
}

// Arg 0 runs the hierarchy and Arg 1 runs A*, so the two report side by side.
BENCHMARK(BM_NodeToNode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteRequest)->Unit(benchmark::kMicrosecond);
// Milliseconds are used because one table or trip answer covers 100 points.
BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
