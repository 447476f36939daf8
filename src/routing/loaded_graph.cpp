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

// First without a first step back against the bearing; that only steers the first step and never
// makes a reachable target unreachable, so then freely.
std::optional<graph::Path> search(LoadedGraph& lg, graph::NodeIndex start, graph::NodeIndex goal,
                                  std::optional<double> bearing_deg) {
  const graph::RoutingGraph& g = lg.graph;
  std::vector<graph::NodeIndex> forbidden;
  if (bearing_deg && std::isfinite(*bearing_deg)) {
    forbidden = graph::neighbors_against_heading(g, start, *bearing_deg, graph::kBearingToleranceDeg);
  }
  auto path = graph::route_with_constraints(g, start, goal, forbidden, lg.workspace);
  if (!path) path = graph::route_with_constraints(g, start, goal, {}, lg.workspace);
  return path;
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

  auto path = search(lg, *start, *goal, p.from_bearing_deg);
  if (!path) {
    // A truck beside a one-way street that ends in a dead end snaps to its end, from where
    // nothing leads on: a truck 100 m off its line must still get a line.
    const auto net_start = lg.network.nearest(p.from_lat, p.from_lon);
    const auto net_goal = lg.network.nearest(p.to_lat, p.to_lon);
    if (net_start && net_goal && (*net_start != *start || *net_goal != *goal)) {
      path = search(lg, *net_start, *net_goal, p.from_bearing_deg);
    }
  }
  if (!path) throw CommandError("No route found between the two points");
  return route_result(graph::synthesize_osrm_route(g, *path));
}

}  // namespace tovrik::routing
