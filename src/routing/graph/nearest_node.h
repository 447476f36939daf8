#pragma once

#include <optional>
#include <vector>

#include "routing/graph/routing_graph.h"

namespace tovrik::routing::graph {

// The reference answer: every node in index order, the strictly nearest kept, so on equal
// distances the lowest index wins. None for an empty graph.
std::optional<NodeIndex> nearest_node_linear(const RoutingGraph& g, double lat, double lon);

// A uniform latitude/longitude grid over the graph's nodes that answers exactly what
// nearest_node_linear answers, looking only at the cells that could hold a nearer node.
class NearestNodeIndex {
 public:
  NearestNodeIndex() = default;
  explicit NearestNodeIndex(const RoutingGraph& g);

  std::optional<NodeIndex> nearest(const RoutingGraph& g, double lat, double lon) const;

 private:
  struct Point {
    double lat, lon;
    NodeIndex index;
  };

  // A lower bound of the haversine distance from (lat, lon) to any point whose latitude is
  // outside [lat_lo, lat_hi] or whose longitude is outside [lon_lo, lon_hi] (grid cell units).
  double ring_bound_m(double lat, double lon, long row_lo, long row_hi, long col_lo,
                      long col_hi) const;
  double cell_bound_m(double lat, double lon, long row, long col) const;
  long row_of(double lat) const;
  long col_of(double lon) const;

  bool usable_ = false;  // false: coordinates the bounds cannot cover; scan linearly
  long rows_ = 0, cols_ = 0;
  double lat0_ = 0, lon0_ = 0, lat_step_ = 1, lon_step_ = 1;
  double lat_min_ = 0, lat_max_ = 0, lon_min_ = 0, lon_max_ = 0;
  double min_cos_ = 1;  // the smallest cos(latitude) over all nodes
  std::vector<uint32_t> cell_start_;  // rows_ * cols_ + 1 offsets into points_
  std::vector<Point> points_;         // grouped by cell, ascending index within a cell
};

}  // namespace tovrik::routing::graph
