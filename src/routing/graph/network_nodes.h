#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "routing/graph/nearest_node.h"
#include "routing/graph/routing_graph.h"

namespace tovrik::routing::graph {

// Size of the strongly connected part each node belongs to.
std::vector<size_t> component_sizes(const RoutingGraph& g);

// The nodes of the road network proper: those of strongly connected parts with at least
// kMinComponent nodes (or of the largest part, in a smaller graph). A position beside an
// isolated piece of road (a one-way street ending in a dead end, a parking aisle cut off at the
// area's edge) snaps to one of them, from and to which it can be routed. Holds no reference to
// the graph, so it moves with whatever owns both.
class NetworkNodes {
 public:
  static constexpr size_t kMinComponent = 1000;

  NetworkNodes() = default;
  explicit NetworkNodes(const RoutingGraph& g);

  // The nearest such node, or none for an empty graph or coordinates outside the valid ranges.
  std::optional<NodeIndex> nearest(double lat, double lon) const;

  // Ascending graph indices.
  const std::vector<NodeIndex>& nodes() const { return back_; }

 private:
  RoutingGraph points_;          // coordinates only, of the network's nodes
  std::vector<NodeIndex> back_;  // network index -> graph node
  NearestNodeIndex index_;
};

}  // namespace tovrik::routing::graph
