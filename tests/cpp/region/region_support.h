/*
 * The fixture paths resolve against the source tree, and read_text returns a file's bytes
 * unchanged. dijkstra is the reference shortest-time search that region results are checked
 * against. monaco() and berkeley() are each built on their first call and then shared by every
 * test in the process, ordered the way the region build orders edges, so they can be compared
 * directly with a loaded region. TempDir only fixes the folder prefix of the shared test helper.
 */
#pragma once
// Helpers of the region tests: a plain Dijkstra as the reference, the two real extracts, and a
// temporary folder.

#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <queue>
#include <string>
#include <vector>

#include "routing/graph/build.h"
#include "routing/graph/routing_graph.h"
#include "routing/osm/osm_xml.h"
#include "routing/osm/parse.h"
#include "routing/region/region.h"

namespace region_test {

using tovrik::routing::graph::NodeIndex;
using tovrik::routing::graph::RoutingGraph;

// Marks unreachable nodes in the distance vector that dijkstra returns.
inline constexpr uint64_t kNoPath = std::numeric_limits<uint64_t>::max();

inline std::filesystem::path fixture(const std::string& relative) {
  // TOVRIK_SOURCE_DIR must be defined at compile time; it makes fixture paths independent of the
  // working directory.
  return std::filesystem::path(TOVRIK_SOURCE_DIR) / "tests" / "fixtures" / relative;
}

inline std::string read_text(const std::filesystem::path& p) {
  // Binary mode keeps bytes untranslated; a file that cannot be opened yields an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Travel times in ms from `source` to every node; kNoPath where unreachable.
inline std::vector<uint64_t> dijkstra(const RoutingGraph& g, NodeIndex source) {
  std::vector<uint64_t> dist(g.node_count(), kNoPath);
  using Entry = std::pair<uint64_t, NodeIndex>;
  // std::greater turns the queue into a min-heap on (distance, node), so the smallest tentative
  // distance is popped first.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  dist[source] = 0;
  heap.emplace(0, source);
  while (!heap.empty()) {
    auto [d, u] = heap.top();
    heap.pop();
    // Entries made stale by a later improvement are skipped instead of being removed from the
    // heap.
    if (d != dist[u]) continue;
    for (const auto& e : g.adjacency[u]) {
      // Edges whose target is past the last node are ignored, so malformed graphs cannot index
      // outside dist.
      if (e.to >= g.node_count()) continue;
      const uint64_t nd = d + e.time_ms;
      if (nd < dist[e.to]) {
        dist[e.to] = nd;
        heap.emplace(nd, e.to);
      }
    }
  }
  return dist;
}

// The two real extracts as the region build makes their graphs.
inline const RoutingGraph& monaco() {
  // A function-local static is initialised once, even when several threads call it first.
  static const RoutingGraph g = [] {
    auto graph = tovrik::routing::graph::build(tovrik::routing::osm::read_osm_xml(fixture("osm/monaco.osm.gz")));
    // Applies the same ordering step as the region build, so this graph equals a loaded region's
    // graph.
    tovrik::routing::region::fastest_parallel_edge_first(graph);
    return graph;
  }();
  return g;
}

inline const RoutingGraph& berkeley() {
  static const RoutingGraph g = [] {
    auto graph = tovrik::routing::graph::build(
        tovrik::routing::osm::parse(read_text(fixture("overpass/berkeley-mapquery.json"))));
    tovrik::routing::region::fastest_parallel_edge_first(graph);
    return graph;
  }();
  return g;
}

class TempDir : public tovrik_test::TempDir {
 public:
  TempDir() : tovrik_test::TempDir("tovrik-region") {}
};

}  // namespace region_test
