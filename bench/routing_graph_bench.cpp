// Graph build from an Overpass answer (MB/s of JSON), and graph file load time.
#include <benchmark/benchmark.h>

#include "bench/routing_bench_data.h"
#include "routing/graph/build.h"
#include "routing/graph/graph_file.h"
#include "routing/loaded_graph.h"
#include "routing/osm/parse.h"

namespace {

using namespace tovrik::routing;

// Both answers are built once, on first use. The grid is 316 by 316, or 99,856 nodes, and any
// value other than 0 selects it.
const std::string& answer(int which) {
  static const std::string monaco = routing_bench::to_overpass_json(routing_bench::monaco_osm());
  static const std::string grid = routing_bench::to_overpass_json(routing_bench::grid_osm(316));
  return which == 0 ? monaco : grid;
}

const char* label(int which) { return which == 0 ? "monaco" : "grid 100k nodes"; }

void BM_ParseOverpassJson(benchmark::State& state) {
  const std::string& text = answer(static_cast<int>(state.range(0)));
  // Only parsing is timed, so the reported rate is MB/s of JSON input.
  for (auto _ : state) benchmark::DoNotOptimize(osm::parse(text));
  // Bytes processed is the iteration count times the answer length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

// What build_routing_graph does after the download: parse, build, serialize.
void BM_GraphBuildFromJson(benchmark::State& state) {
  const std::string& text = answer(static_cast<int>(state.range(0)));
  // nodes and file_bytes keep the last iteration's values; the input is fixed, so every iteration
  // gives the same ones.
  size_t nodes = 0, file_bytes = 0;
  for (auto _ : state) {
    auto g = graph::build(osm::parse(text));
    const std::string bytes = graph::serialize(g);
    nodes = g.node_count();
    file_bytes = bytes.size();
    // Keeps the serialized buffer from being optimized away.
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["json_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

// What compute_local_route does on a cache miss: deserialize and index the graph.
void BM_GraphFileLoad(benchmark::State& state) {
  // The file bytes are made once, before the loop, so only deserializing and building the
  // LoadedGraph are timed.
  const std::string bytes = graph::serialize(graph::build(osm::parse(answer(static_cast<int>(state.range(0))))));
  for (auto _ : state) {
    LoadedGraph loaded(graph::deserialize(bytes));
    benchmark::DoNotOptimize(loaded.graph.node_lat.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

void BM_GraphFileDeserializeOnly(benchmark::State& state) {
  const std::string bytes = graph::serialize(graph::build(osm::parse(answer(static_cast<int>(state.range(0))))));
  // The gap between this benchmark and BM_GraphFileLoad is the cost of building the LoadedGraph.
  for (auto _ : state) benchmark::DoNotOptimize(graph::deserialize(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_ParseOverpassJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphBuildFromJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphFileLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphFileDeserializeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
