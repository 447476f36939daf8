#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "routing/graph/routing_graph.h"

namespace tovrik::routing::region {

using graph::NodeIndex;

inline constexpr NodeIndex kNoNode = std::numeric_limits<NodeIndex>::max();

// One arc of the hierarchy, kept at its lower-ranked end. In `up` it leads from that node to a
// higher one; in `down` it comes into that node from a higher one. A shortcut names the node it
// bypasses in `middle` and stands for the two arcs through it.
struct ChArc {
  NodeIndex node = 0;
  NodeIndex middle = kNoNode;
  uint64_t time_ms = 0;
  double distance_m = 0;

  bool operator==(const ChArc&) const = default;
};

// Contraction hierarchy over a routing graph's travel times: every fastest path of the graph is
// an up-then-down path here, so a query only climbs from both ends.
struct ContractionHierarchy {
  std::vector<uint32_t> rank;        // contraction order of each node
  std::vector<uint32_t> up_first;    // node_count + 1 offsets into `up`
  std::vector<ChArc> up;
  std::vector<uint32_t> down_first;  // node_count + 1 offsets into `down`
  std::vector<ChArc> down;

  size_t node_count() const { return rank.size(); }
  size_t shortcut_count() const;

  bool operator==(const ContractionHierarchy&) const = default;
};

// Called now and then with the number of nodes contracted so far.
using ContractionProgress = std::function<void(size_t contracted, size_t total)>;

// Contracts every node. Parallel edges count with their fastest time, self-loops and edges to
// nodes outside the graph are left out. Exact: no shortcut replaces a path it is not equal to.
ContractionHierarchy contract(const graph::RoutingGraph& g, const ContractionProgress& progress = {});

}  // namespace tovrik::routing::region
