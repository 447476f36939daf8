// libFuzzer target for the graph file loader: any bytes either load or are refused with the
// loader's texts; a file that loads is exactly the file saving its graph writes (so every
// index, count and coordinate was checked), and routes over it are sound.
//
// Build and run: scripts/fuzz-routing --target graph_file [--seconds N]
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "routing_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace graph = tovrik::routing::graph;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  graph::RoutingGraph g;
  try {
    g = graph::deserialize(bytes);
  } catch (const tovrik::CommandError&) {
    return 0;
  }
  fuzz_checks::check(graph::serialize(g) == bytes);
  fuzz_checks::check_graph(std::move(g));
  return 0;
}
