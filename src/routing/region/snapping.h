#pragma once

#include <optional>
#include <vector>

#include "routing/graph/nearest_node.h"
#include "routing/graph/routing_graph.h"

namespace tovrik::routing::region {

struct Snap {
  graph::NodeIndex node = 0;
  double distance_m = 0;
};

// Snaps positions to graph nodes of the road network proper: nodes of strongly connected parts
// with at least kMinComponent nodes (or of the largest part, in a smaller graph). A stop beside an
// isolated piece of road (a parking aisle cut off at the extract's edge) then snaps to a road it
// can be routed from and to, instead of answering "no route".
class Snapper {
 public:
  static constexpr size_t kMinComponent = 1000;

  explicit Snapper(const graph::RoutingGraph& g);

  // The nearest such node, or none for an empty graph or coordinates outside the valid ranges.
  std::optional<Snap> snap(double lat, double lon) const;

  // Up to `count` such nodes, nearest first.
  std::vector<Snap> nearest(double lat, double lon, size_t count) const;

  size_t routable_count() const { return routable_.node_count(); }

 private:
  const graph::RoutingGraph& graph_;
  graph::RoutingGraph routable_;        // coordinates only, of the routable nodes
  std::vector<graph::NodeIndex> back_;  // routable index -> graph node
  graph::NearestNodeIndex index_;
};

// Size of the strongly connected part each node belongs to.
std::vector<size_t> component_sizes(const graph::RoutingGraph& g);

}  // namespace tovrik::routing::region
