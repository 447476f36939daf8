/*
 * Turns an HTTP method, path and query into a JSON answer. handle answers 405 to anything but GET,
 * parses the request and dispatches by service through answer, and an OsrmError becomes a 400
 * carrying its code and message. The services share snap_all, which snaps every coordinate under
 * its radius and bearing options, and waypoint_json, which writes a snapped point. nearest and
 * table are built here on those two, each table lookup done with a query object leased from the
 * pool.
 */
#include "routing/osrm/service.h"

#include <cmath>

#include "routing/graph/geo.h"

namespace tovrik::routing::osrm {

namespace {

using nlohmann::json;

// Compact output without ASCII escaping; invalid UTF-8 is replaced instead of throwing.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

HttpAnswer json_answer(int status, const json& body) {
  return HttpAnswer{status, {{"Content-Type", "application/json; charset=UTF-8"}}, dump(body)};
}

// Parses "value,range", e.g. "90,20" gives (90, 20). An empty element means no bearing. A missing
// comma, a non-number or a value outside 0..360 or 0..180 throws InvalidValue.
std::optional<std::pair<double, double>> read_bearing(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const size_t comma = text.find(',');
  const auto value = comma == std::string::npos ? std::nullopt : read_number(std::string_view(text).substr(0, comma));
  const auto range = comma == std::string::npos ? std::nullopt : read_number(std::string_view(text).substr(comma + 1));
  if (!value || !range || *value < 0 || *value > 360 || *range < 0 || *range > 180) {
    throw OsrmError("InvalidValue", "Bearing values need to be in range 0..360, 0..180: " + text);
  }
  return std::make_pair(*value, *range);
}

}  // namespace


OsrmService::OsrmService(std::shared_ptr<const region::Region> region, ServiceLimits limits)
    : region_(std::move(region)), limits_(limits) {}

HttpAnswer OsrmService::handle(std::string_view method, std::string_view path, std::string_view query) const {
  if (method != "GET") {
    auto a = json_answer(405, json{{"code", "InvalidUrl"}, {"message", "Only GET requests are answered"}});
    a.headers.emplace_back("Allow", "GET");
    return a;
  }
  try {
    // Only an OsrmError becomes a 400; any other exception leaves handle.
    return json_answer(200, answer(parse_request(path, query)));
  } catch (const OsrmError& e) {
    return json_answer(400, json{{"code", e.code()}, {"message", e.what()}});
  }
}

json OsrmService::answer(const OsrmRequest& r) const {
  switch (r.service) {
    case ServiceKind::Route: return route(r);
    case ServiceKind::Table: return table(r);
    case ServiceKind::Trip: return trip(r);
    case ServiceKind::Nearest: return nearest(r);
  }
  // Reached only for a ServiceKind value outside the four enumerators.
  throw OsrmError("InvalidService", "Service not found!");
}

std::vector<OsrmService::Waypoint> OsrmService::snap_all(const OsrmRequest& r) const {
  // per_coordinate has already checked that each list's count matches the coordinates.
  const auto bearings = r.per_coordinate("bearings");
  const auto radiuses = r.per_coordinate("radiuses");
  if (const auto* e = r.option("exclude"); e && !e->empty()) {
    throw OsrmError("InvalidValue", "Exclude flag combination is not supported.");
  }
  std::vector<Waypoint> out;
  for (size_t i = 0; i < r.coordinates.size(); ++i) {
    // An empty element keeps the default limit and "unlimited" removes it. Any other element must
    // be a non-negative number, which may exceed the default.
    double radius = limits_.max_snap_distance_m;
    if (!radiuses.empty() && !radiuses[i].empty() && radiuses[i] != "unlimited") {
      const auto v = read_number(radiuses[i]);
      if (!v || *v < 0) throw OsrmError("InvalidValue", "Radius must be a number of metres or unlimited: " + radiuses[i]);
      radius = *v;
    } else if (!radiuses.empty() && radiuses[i] == "unlimited") {
      radius = std::numeric_limits<double>::infinity();
    }
    const auto snap = region_->snapper().snap(r.coordinates[i].lat, r.coordinates[i].lon);
    // No snap at all, or one beyond the radius, fails with the coordinate's index in the message.
    if (!snap || snap->distance_m > radius) {
      throw OsrmError("NoSegment", "Could not find a matching segment for coordinate " + std::to_string(i));
    }
    out.push_back({*snap, bearings.empty() ? std::nullopt : read_bearing(bearings[i])});
  }
  return out;
}

json OsrmService::waypoint_json(const region::Snap& snap, bool hint) const {
  const auto& g = region_->graph();
  std::string name;
  // Takes the name of the first edge from the node whose name index is nonzero and within the
  // string table; otherwise the name stays "".
  for (const auto& e : g.adjacency[snap.node]) {
    if (e.name_idx != 0 && e.name_idx < g.strings.size()) {
      name = g.strings[e.name_idx];
      break;
    }
  }
  json w{{"distance", snap.distance_m}, {"name", name}, {"location", {g.node_lon[snap.node], g.node_lat[snap.node]}}};
  // The hint is the node index as decimal text.
  if (hint) w["hint"] = std::to_string(snap.node);
  return w;
}

json OsrmService::nearest(const OsrmRequest& r) const {
  if (r.coordinates.size() != 1) throw OsrmError("InvalidOptions", "Only one input coordinate is supported");
  size_t number = 1;
  if (const auto* v = r.option("number")) {
    const auto n = read_number(*v);
    // The number must be a whole number from 1 up to max_nearest_results.
    if (!n || *n < 1 || *n != std::floor(*n)) throw OsrmError("InvalidValue", "Number of results must be a whole number of at least 1");
    if (*n > static_cast<double>(limits_.max_nearest_results)) {
      throw OsrmError("TooBig", "Number of results " + *v + " is higher than current maximum (" +
                                    std::to_string(limits_.max_nearest_results) + ")");
    }
    number = static_cast<size_t>(*n);
  }
  const auto first = snap_all(r).front();  // checks the radius and the options
  const auto& g = region_->graph();
  const bool hints = r.flag("generate_hints", true);
  json waypoints = json::array();
  for (const auto& s : region_->snapper().nearest(r.coordinates[0].lat, r.coordinates[0].lon, number)) {
    // Stops at the first result farther than the larger of the checked snap's distance and the
    // default limit.
    if (s.distance_m > std::max(first.snap.distance_m, limits_.max_snap_distance_m)) break;
    json w = waypoint_json(s, hints);
    json nodes = json::array({region_->osm_node_id(s.node)});
    // The second node is the OSM id of the node's first neighbour, or 0 when it has no edges.
    nodes.push_back(g.adjacency[s.node].empty() ? 0 : region_->osm_node_id(g.adjacency[s.node].front().to));
    w["nodes"] = std::move(nodes);
    waypoints.push_back(std::move(w));
  }
  return json{{"code", "Ok"}, {"waypoints", std::move(waypoints)}};
}

json OsrmService::table(const OsrmRequest& r) const {
  const auto sources = r.indices("sources");
  const auto destinations = r.indices("destinations");
  const size_t max = limits_.max_table_size;
  // Sources and destinations are each capped at max, and the coordinate count at max squared.
  if (sources.size() > max || destinations.size() > max || r.coordinates.size() > max * max) {
    throw OsrmError("TooBig", "Too many table coordinates");
  }
  bool want_duration = true, want_distance = false;
  if (const auto* v = r.option("annotations")) {
    // "duration" alone keeps the defaults.
    if (*v == "duration") {
    } else if (*v == "distance") {
      want_duration = false, want_distance = true;
    } else if (*v == "duration,distance" || *v == "distance,duration") {
      want_distance = true;
    } else {
      throw OsrmError("InvalidQuery", "annotations must be duration, distance or duration,distance");
    }
  }
  // Every coordinate is snapped, even those used neither as source nor as destination.
  const auto points = snap_all(r);
  std::vector<graph::NodeIndex> from, to;
  for (size_t i : sources) from.push_back(points[i].snap.node);
  for (size_t j : destinations) to.push_back(points[j].snap.node);
  std::vector<region::TableCell> cells;
  {
    QueryLease query(*this);
    cells = (*query).table(from, to);
  }
  json durations = json::array(), distances = json::array();
  for (size_t i = 0; i < from.size(); ++i) {
    json drow = json::array(), mrow = json::array();
    for (size_t j = 0; j < to.size(); ++j) {
      // Cells are row-major: row i of the sources, column j of the destinations.
      const auto& c = cells[i * to.size() + j];
      const bool reached = c.time_ms != region::kUnreachable;
      // Durations go from milliseconds to seconds and distances are rounded to 0.1 m. Unreachable
      // cells are null in both lists.
      drow.push_back(reached ? json(static_cast<double>(c.time_ms) / 1000.0) : json(nullptr));
      mrow.push_back(reached ? json(std::round(c.distance_m * 10) / 10) : json(nullptr));
    }
    durations.push_back(std::move(drow));
    distances.push_back(std::move(mrow));
  }
  const bool hints = r.flag("generate_hints", true);
  json answer{{"code", "Ok"}};
  if (want_duration) answer["durations"] = std::move(durations);
  if (want_distance) answer["distances"] = std::move(distances);
  if (!r.flag("skip_waypoints", false)) {
    json s = json::array(), d = json::array();
    for (size_t i : sources) s.push_back(waypoint_json(points[i].snap, hints));
    for (size_t j : destinations) d.push_back(waypoint_json(points[j].snap, hints));
    answer["sources"] = std::move(s);
    answer["destinations"] = std::move(d);
  }
  return answer;
}

}  // namespace tovrik::routing::osrm
