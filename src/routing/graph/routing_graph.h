/*
 * Holds a road graph as parallel per-node coordinate arrays, a list of outgoing edges per node,
 * and a string table that edges index for name, ref, highway and junction.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovrik::routing::graph {

using NodeIndex = uint32_t;

struct Edge {
  uint32_t to = 0;
  // Travel time in milliseconds; the search sums these as its cost.
  uint32_t time_ms = 0;
  uint32_t name_idx = 0;
  uint32_t ref_idx = 0;
  uint32_t highway_idx = 0;
  uint32_t junction_idx = 0;

  bool operator==(const Edge&) const = default;
};

struct RoutingGraph {
  std::vector<double> node_lat;
  std::vector<double> node_lon;
  std::vector<std::vector<Edge>> adjacency;
  std::vector<std::string> strings;  // entry 0 is the empty text

  size_t node_count() const { return node_lat.size(); }
  size_t edge_count() const;

  bool operator==(const RoutingGraph&) const = default;
};

}  // namespace tovrik::routing::graph
