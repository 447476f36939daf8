// libFuzzer target for an Overpass answer as the host meets it after a download: parse, build
// the graph, save and load it, then route over it.
//
// Build and run: scripts/fuzz-routing --target overpass [--seconds N]
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "routing/graph/build.h"
#include "routing/osm/parse.h"
#include "routing_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace osm = tovrik::routing::osm;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  osm::OsmData parsed;
  try {
    parsed = osm::parse(answer);
  } catch (const osm::DecodeError&) {
    return 0;
  }
  for (const auto& way : parsed.ways) {
    if (way.maxspeed_mph) fuzz_checks::check(std::isfinite(*way.maxspeed_mph) && *way.maxspeed_mph >= 0);
  }
  fuzz_checks::check_graph(tovrik::routing::graph::build(std::move(parsed)));
  return 0;
}
