// The route and trip services: legs between snapped waypoints, described as one route object.
#include <algorithm>
#include <cmath>

#include "routing/graph/geo.h"
#include "routing/osrm/service.h"
#include "routing/osrm/trip_solver.h"

namespace tovrik::routing::osrm {

namespace {

using nlohmann::json;

// Signed difference folded into -180..180. Example: bearing 350, value 10 gives 880 mod 360 = 160,
// minus 180 = -20, within a range of 20.
bool within(double bearing, double value, double range) {
  double d = std::fmod(bearing - value + 540.0, 360.0) - 180.0;
  return std::abs(d) <= range;
}

}  // namespace

graph::Path OsrmService::leg_path(region::ChQuery& query, const Waypoint& from, const Waypoint& to,
                                  graph::NodeIndex avoid) const {
  const graph::NodeIndex s = from.snap.node, t = to.snap.node;
  // Both ends snapped to one node: a single-node path, which route_object turns into a zero leg.
  if (s == t) return {s};
  const auto& g = region_->graph();
  const region::Seed target[] = {{t, 0}};
  // A constrained start leaves by the allowed edges only: the search begins at their far ends.
  if (from.bearing || avoid != region::kNoNode) {
    // Seeds are the neighbours of s, each starting at its edge's time. Out-of-range targets,
    // self-loops and the node to avoid are skipped, as are edges outside the bearing range.
    std::vector<region::Seed> seeds;
    for (const auto& e : g.adjacency[s]) {
      if (e.to >= g.node_count() || e.to == s || e.to == avoid) continue;
      if (from.bearing && !within(graph::node_bearing(g, s, e.to), from.bearing->first, from.bearing->second)) continue;
      seeds.push_back({e.to, e.time_ms});
    }
    // The search started past s, so s is put back at the front. With no seeds, or no path from
    // them, the search below runs.
    if (auto p = query.shortest(seeds, target)) {
      p->nodes.insert(p->nodes.begin(), s);
      return std::move(p->nodes);
    }
  }
  // Like the host: a bearing steers the first step but never makes a reachable target unreachable.
  const region::Seed source[] = {{s, 0}};
  if (auto p = query.shortest(source, target)) return std::move(p->nodes);
  // Even the unconstrained search found no path.
  throw OsrmError("NoRoute", "Impossible route between points");
}

json OsrmService::route(const OsrmRequest& r) const {
  if (r.coordinates.size() < 2) throw OsrmError("InvalidOptions", "Number of coordinates needs to be at least two");
  if (r.coordinates.size() > limits_.max_route_coordinates) {
    throw OsrmError("TooBig", "Number of entries " + std::to_string(r.coordinates.size()) +
                                  " is higher than current maximum (" + std::to_string(limits_.max_route_coordinates) + ")");
  }
  const auto format = read_route_format(r);
  // Alternatives is only checked for form; a single route is returned.
  if (const auto* a = r.option("alternatives"); a && *a != "false" && *a != "true" && !read_number(*a)) {
    throw OsrmError("InvalidQuery", "alternatives must be true, false or a number");
  }
  bool straight = true;  // a truck keeps going at a stop rather than turning on the spot
  // Absent or "default" keeps true; any other value goes through flag, which throws on values
  // other than true or false.
  if (const auto* c = r.option("continue_straight"); c && *c != "default") straight = r.flag("continue_straight", true);
  const auto points = snap_all(r);

  std::vector<graph::Path> legs;
  {
    // The lease is scoped so the query object returns to the pool before the JSON is built.
    QueryLease query(*this);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      graph::NodeIndex avoid = region::kNoNode;
      // Avoids the node the previous leg came from, so the next leg doesn't leave back the way it
      // arrived. This needs that leg to have at least two nodes.
      if (straight && i > 0 && legs.back().size() >= 2) avoid = legs.back()[legs.back().size() - 2];
      legs.push_back(leg_path(*query, points[i], points[i + 1], avoid));
    }
  }
  json answer{{"code", "Ok"}, {"routes", json::array({route_object(*region_, legs, format)})}};
  // Waypoints are written in input order.
  if (!r.flag("skip_waypoints", false)) {
    const bool hints = r.flag("generate_hints", true);
    json waypoints = json::array();
    for (const auto& p : points) waypoints.push_back(waypoint_json(p.snap, hints));
    answer["waypoints"] = std::move(waypoints);
  }
  return answer;
}

json OsrmService::trip(const OsrmRequest& r) const {
  const size_t n = r.coordinates.size();
  if (n < 2) throw OsrmError("InvalidOptions", "Number of coordinates needs to be at least two");
  if (n > limits_.max_trip_coordinates) {
    throw OsrmError("TooBig", "Number of entries " + std::to_string(n) + " is higher than current maximum (" +
                                  std::to_string(limits_.max_trip_coordinates) + ")");
  }
  TripProblem problem;
  problem.n = n;
  // Roundtrip defaults to true; source and destination default to any.
  problem.roundtrip = r.flag("roundtrip", true);
  if (const auto* s = r.option("source")) {
    if (*s != "any" && *s != "first") throw OsrmError("InvalidQuery", "source must be any or first");
    problem.fixed_start = *s == "first";
  }
  if (const auto* d = r.option("destination")) {
    if (*d != "any" && *d != "last") throw OsrmError("InvalidQuery", "destination must be any or last");
    problem.fixed_end = *d == "last";
  }
  // An open trip with both ends free is rejected.
  if (!problem.roundtrip && !problem.fixed_start && !problem.fixed_end) {
    throw OsrmError("NotImplemented", "This request is not supported");
  }
  const auto format = read_route_format(r);
  const auto points = snap_all(r);
  std::vector<graph::NodeIndex> nodes;
  for (const auto& p : points) nodes.push_back(p.snap.node);

  QueryLease query(*this);
  // An n by n matrix in row-major order, so cell k holds from k / n to k % n. Unreachable cells
  // get kTripUnreachable.
  const auto cells = (*query).table(nodes, nodes);
  problem.cost.resize(n * n);
  for (size_t k = 0; k < n * n; ++k) {
    problem.cost[k] = cells[k].time_ms == region::kUnreachable ? kTripUnreachable : static_cast<double>(cells[k].time_ms);
  }
  const auto order = solve_trip(problem);
  // A total at or above kTripUnreachable means the chosen order crosses an unreachable pair.
  if (trip_cost(problem, order) >= kTripUnreachable) {
    throw OsrmError("NoTrips", "No trip visiting all destinations possible.");
  }
  std::vector<graph::Path> legs;
  // A round trip has n legs, the last wrapping from order[n-1] to order[0] through % n. An open
  // trip has n - 1 legs, where the modulus never wraps.
  const size_t leg_count = problem.roundtrip ? n : n - 1;
  for (size_t k = 0; k < leg_count; ++k) {
    // No avoid node: trip legs have no straight-on constraint.
    legs.push_back(leg_path(*query, points[order[k]], points[order[(k + 1) % n]], region::kNoNode));
  }
  const bool hints = r.flag("generate_hints", true);
  json waypoints = json::array();
  for (size_t i = 0; i < n; ++i) {
    json w = waypoint_json(points[i].snap, hints);
    // waypoint_index is where input point i falls in the visiting order; order {0, 2, 1} gives
    // point 1 the index 2.
    w["waypoint_index"] = std::find(order.begin(), order.end(), i) - order.begin();
    w["trips_index"] = 0;
    waypoints.push_back(std::move(w));
  }
  return json{{"code", "Ok"}, {"trips", json::array({route_object(*region_, legs, format)})}, {"waypoints", std::move(waypoints)}};
}

}  // namespace tovrik::routing::osrm
