#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "routing/graph/routing_graph.h"

namespace tovrik::routing::graph {

inline constexpr double kHeuristicSpeedMps = 29.06;  // 65 mph, the fastest default speed
inline constexpr double kBearingToleranceDeg = 60.0;

using Path = std::vector<NodeIndex>;

// Targets of the start node's edges that point into the sector behind `heading_deg`.
std::vector<NodeIndex> neighbors_against_heading(const RoutingGraph& g, NodeIndex start,
                                                 double heading_deg, double tolerance_deg);

// The fastest conceivable travel time from a to b in milliseconds.
uint64_t heuristic(const RoutingGraph& g, NodeIndex a, NodeIndex b);

// Per-node search state kept between searches on one graph. Only the entries a search touched
// are reset afterwards, which matters when a short route runs on a large graph.
class SearchWorkspace {
 public:
  void prepare(size_t node_count);

  std::vector<uint64_t> cost;
  std::vector<NodeIndex> pred;
  std::vector<NodeIndex> touched;
  std::vector<std::pair<uint64_t, NodeIndex>> heap;
};

// A* by travel time; ties in the open set go to the lower node index. Never takes an edge from
// the start node to a node in `forbidden_first`. None when the goal cannot be reached.
std::optional<Path> route_with_constraints(const RoutingGraph& g, NodeIndex start, NodeIndex goal,
                                           const std::vector<NodeIndex>& forbidden_first,
                                           SearchWorkspace& workspace);
std::optional<Path> route_with_constraints(const RoutingGraph& g, NodeIndex start, NodeIndex goal,
                                           const std::vector<NodeIndex>& forbidden_first);

}  // namespace tovrik::routing::graph
