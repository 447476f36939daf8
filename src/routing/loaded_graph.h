#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "routing/graph/nearest_node.h"
#include "routing/graph/network_nodes.h"
#include "routing/graph/routing_graph.h"
#include "routing/graph/search.h"

namespace tovrik::routing {

// A graph ready for queries: its nearest-node indexes and reusable search state travel with it.
struct LoadedGraph {
  explicit LoadedGraph(graph::RoutingGraph g) : graph(std::move(g)), index(graph), network(graph) {}

  graph::RoutingGraph graph;
  graph::NearestNodeIndex index;  // every node
  graph::NetworkNodes network;    // the road network proper, when a nearest node leads nowhere
  graph::SearchWorkspace workspace;
};

struct RoutePoints {
  double from_lat = 0, from_lon = 0, to_lat = 0, to_lon = 0;
  std::optional<double> from_bearing_deg;
};

// Snap both points, search (first without turning back against the bearing, then freely) and
// describe the path as a RouteResult. When the nearest nodes are not connected, both points are
// snapped again to the road network proper and searched once more. Throws CommandError ("Graph has no nodes", "No route
// found between the two points").
nlohmann::ordered_json route_on_graph(LoadedGraph& loaded, const RoutePoints& points);

// The RouteResult of a route object: geometry, distance_m, duration_s, legs, route.
nlohmann::ordered_json route_result(nlohmann::json route);

}  // namespace tovrik::routing
