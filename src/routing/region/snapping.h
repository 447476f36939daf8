#pragma once

#include <optional>
#include <vector>

#include "routing/graph/network_nodes.h"
#include "routing/graph/routing_graph.h"

namespace tovrik::routing::region {

struct Snap {
  graph::NodeIndex node = 0;
  double distance_m = 0;
};

// Snaps positions to graph nodes of the road network proper (graph::NetworkNodes). A stop beside
// an isolated piece of road (a parking aisle cut off at the extract's edge) then snaps to a road
// it can be routed from and to, instead of answering "no route".
class Snapper {
 public:
  explicit Snapper(const graph::RoutingGraph& g);

  // The nearest such node, or none for an empty graph or coordinates outside the valid ranges.
  std::optional<Snap> snap(double lat, double lon) const;

  // Up to `count` such nodes, nearest first.
  std::vector<Snap> nearest(double lat, double lon, size_t count) const;

  size_t routable_count() const { return network_.nodes().size(); }

 private:
  const graph::RoutingGraph& graph_;
  graph::NetworkNodes network_;
};

}  // namespace tovrik::routing::region
