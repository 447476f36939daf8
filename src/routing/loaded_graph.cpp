#include "routing/loaded_graph.h"

#include <cmath>

#include "core/command_error.h"
#include "routing/graph/osrm_route.h"

namespace tovrik::routing {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

double number_or_zero(const json& route, const char* key) {
  const auto it = route.find(key);
  return it != route.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

ordered_json route_result(json route) {
  ordered_json result;  // members in the order the pages document
  const auto geometry = route.find("geometry");
  result["geometry"] = geometry != route.end() && geometry->is_object() ? *geometry : json(nullptr);
  result["distance_m"] = number_or_zero(route, "distance");
  result["duration_s"] = number_or_zero(route, "duration");
  const auto legs = route.find("legs");
  result["legs"] = legs != route.end() ? *legs : json::array();
  result["route"] = std::move(route);
  return result;
}

ordered_json route_on_graph(LoadedGraph& lg, const RoutePoints& p) {
  const graph::RoutingGraph& g = lg.graph;
  const auto start = lg.index.nearest(g, p.from_lat, p.from_lon);
  const auto goal = lg.index.nearest(g, p.to_lat, p.to_lon);
  if (!start || !goal) throw CommandError("Graph has no nodes");

  std::vector<graph::NodeIndex> forbidden;
  if (p.from_bearing_deg && std::isfinite(*p.from_bearing_deg)) {
    forbidden = graph::neighbors_against_heading(g, *start, *p.from_bearing_deg,
                                                 graph::kBearingToleranceDeg);
  }
  auto path = graph::route_with_constraints(g, *start, *goal, forbidden, lg.workspace);
  // The bearing only steers the first step; it never makes a reachable target unreachable.
  if (!path) path = graph::route_with_constraints(g, *start, *goal, {}, lg.workspace);
  if (!path) throw CommandError("No route found between the two points");
  return route_result(graph::synthesize_osrm_route(g, *path));
}

}  // namespace tovrik::routing
