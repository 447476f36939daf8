// libFuzzer target for the OSM XML extract reader (both passes), under small limits so the
// limits themselves are exercised, then the graph built from what it kept.
//
// Build and run: scripts/fuzz-routing --target osm_xml [--seconds N]
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "routing/graph/build.h"
#include "routing/osm/osm_xml.h"
#include "routing_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace osm = tovrik::routing::osm;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  osm::XmlLimits limits;
  limits.max_unpacked_bytes = 1 << 20;
  limits.max_token_bytes = 4096;
  osm::OsmData kept;
  try {
    kept = osm::read_osm_xml_text(xml, limits);
  } catch (const osm::XmlReadError&) {
    return 0;
  }
  for (const auto& node : kept.nodes) {
    fuzz_checks::check(std::abs(node.lat) <= 90 && std::abs(node.lon) <= 180);
  }
  fuzz_checks::check_graph(tovrik::routing::graph::build(std::move(kept)));
  return 0;
}
