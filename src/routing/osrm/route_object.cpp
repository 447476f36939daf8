/*
 * Builds an OSRM-style route object from node paths of the region's graph. read_route_format turns
 * the steps, geometries, overview and annotations options into a RouteFormat. route_object hands
 * each leg's path to the graph's route synthesis and stitches the leg geometries into one line. It
 * then recomputes each leg's summary, adds the requested annotations and re-encodes step
 * geometries. The whole line is written in full or thinned by simplify, a Douglas-Peucker pass
 * using planar_offset_m as its distance, and geometry_value writes it as GeoJSON or an encoded
 * polyline.
 */
#include "routing/osrm/route_object.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "routing/graph/geo.h"
#include "routing/graph/osrm_route.h"
#include "routing/osrm/polyline.h"

namespace tovrik::routing::osrm {

namespace {

using nlohmann::json;
using LonLat = std::pair<double, double>;

// The names accepted in an annotations list; annotations=true adds all six, in this order.
constexpr const char* kAnnotationNames[] = {"distance", "duration", "speed", "weight", "nodes", "datasources"};

// Reads a LineString's "coordinates" as (lon, lat) pairs, ignoring any further element of a point.
std::vector<LonLat> positions(const json& geojson) {
  std::vector<LonLat> out;
  for (const auto& p : geojson["coordinates"]) out.emplace_back(p[0].get<double>(), p[1].get<double>());
  return out;
}

// A leg whose ends are one node: a departure and an arrival on the spot.
json zero_leg(const region::Region& r, graph::NodeIndex v) {
  const auto& g = r.graph();
  // The node's position is used for both ends of each step, so the LineString has two equal
  // points.
  const json p = json::array({g.node_lon[v], g.node_lat[v]});
  auto step = [&](const char* type) {
    return json{{"distance", 0.0}, {"duration", 0.0}, {"weight", 0.0}, {"name", ""}, {"ref", ""},
                {"mode", "driving"}, {"geometry", {{"type", "LineString"}, {"coordinates", {p, p}}}},
                {"maneuver", {{"type", type}, {"modifier", "straight"}, {"bearing_before", 0}, {"bearing_after", 0}, {"location", p}}},
                {"intersections", json::array()}};
  };
  // The empty summary is overwritten by route_object with summary_of over these steps, whose names
  // are empty, so it stays "".
  return json{{"distance", 0.0}, {"duration", 0.0}, {"weight", 0.0}, {"summary", ""},
              {"steps", json::array({step("depart"), step("arrive")})}};
}

// The names of the (at most) two longest named stretches, in travel order.
std::string summary_of(const json& steps) {
  // Total distance per name, in order of first appearance, found by linear search. Example: steps
  // A 100, B 50, A 30, C 200 give A 130, B 50, C 200.
  std::vector<std::pair<std::string, double>> by_name;
  for (const auto& s : steps) {
    const std::string name = s.value("name", "");
    if (name.empty()) continue;
    auto it = std::find_if(by_name.begin(), by_name.end(), [&](const auto& e) { return e.first == name; });
    if (it == by_name.end()) by_name.emplace_back(name, s["distance"].get<double>());
    else it->second += s["distance"].get<double>();
  }
  std::vector<size_t> order(by_name.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indices by falling distance; stable, so the earlier name wins a tie. In the example: C, A, B.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return by_name[a].second > by_name[b].second; });
  if (order.size() > 2) order.resize(2);
  // Puts the two kept names back into first-appearance order: indices 2, 0 become 0, 2, giving "A,
  // C".
  std::sort(order.begin(), order.end());
  std::string out;
  for (size_t i : order) out += (out.empty() ? "" : ", ") + by_name[i].first;
  return out;
}

// Takes the time of the first edge from a to b, relying on the region's edge order. Returns 0 when
// no such edge exists, which makes that segment's duration and speed 0.
double fastest_time_ms(const graph::RoutingGraph& g, graph::NodeIndex a, graph::NodeIndex b) {
  for (const auto& e : g.adjacency[a]) {
    if (e.to == b) return e.time_ms;  // the region keeps the fastest parallel edge first
  }
  return 0;
}

// Each list has one entry per consecutive node pair, so path.size() - 1 entries, except nodes with
// one per node. Weight reuses duration, matching weight_name "duration". Every datasource is 0,
// pointing at the single name.
json annotation(const region::Region& r, const graph::Path& path, const std::vector<std::string>& names) {
  const auto& g = r.graph();
  json a = json::object();
  auto wanted = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  json distance = json::array(), duration = json::array(), speed = json::array(), nodes = json::array(),
       sources = json::array();
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const double d = graph::node_distance_m(g, path[i], path[i + 1]);
    const double t = fastest_time_ms(g, path[i], path[i + 1]) / 1000.0;
    distance.push_back(d);
    duration.push_back(t);
    // Metres per second rounded to one decimal: d = 100, t = 7 gives 14.2857, times 10 is 142.857,
    // rounded 143, so 14.3.
    speed.push_back(t > 0 ? std::round(d / t * 10) / 10 : 0.0);
    sources.push_back(0);
  }
  for (auto v : path) nodes.push_back(r.osm_node_id(v));
  if (wanted("distance")) a["distance"] = distance;
  if (wanted("duration")) a["duration"] = duration;
  if (wanted("speed")) a["speed"] = speed;
  if (wanted("weight")) a["weight"] = duration;
  if (wanted("nodes")) a["nodes"] = nodes;
  if (wanted("datasources")) {
    a["datasources"] = sources;
    a["metadata"] = {{"datasource_names", {"tovrik"}}};
  }
  return a;
}

// Distance in metres from p to segment a-b on a flat projection anchored at a. The projection
// parameter is clamped to 0..1, so a point beyond an end is measured to that end. A zero-length
// segment measures to a.
double planar_offset_m(const LonLat& p, const LonLat& a, const LonLat& b, double metres_per_lon) {
  constexpr double kMetresPerLat = 111320.0;
  const double px = (p.first - a.first) * metres_per_lon, py = (p.second - a.second) * kMetresPerLat;
  const double bx = (b.first - a.first) * metres_per_lon, by = (b.second - a.second) * kMetresPerLat;
  const double len2 = bx * bx + by * by;
  const double t = len2 > 0 ? std::clamp((px * bx + py * by) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(px - t * bx, py - t * by);
}

}  // namespace

// Options that are absent keep the RouteFormat defaults. A value outside the accepted ones throws
// InvalidQuery.
RouteFormat read_route_format(const OsrmRequest& r) {
  RouteFormat f;
  f.steps = r.flag("steps", false);
  if (const auto* v = r.option("geometries")) {
    if (*v == "polyline") f.geometries = GeometryFormat::Polyline;
    else if (*v == "polyline6") f.geometries = GeometryFormat::Polyline6;
    else if (*v == "geojson") f.geometries = GeometryFormat::GeoJson;
    else throw OsrmError("InvalidQuery", "geometries must be polyline, polyline6 or geojson");
  }
  if (const auto* v = r.option("overview")) {
    if (*v == "simplified") f.overview = Overview::Simplified;
    else if (*v == "full") f.overview = Overview::Full;
    else if (*v == "false") f.overview = Overview::None;
    else throw OsrmError("InvalidQuery", "overview must be simplified, full or false");
  }
  if (const auto* v = r.option("annotations")) {
    if (*v == "true") {
      f.annotations.assign(std::begin(kAnnotationNames), std::end(kAnnotationNames));
    } else if (*v != "false") {
      // Splits the list on commas. Example "speed,nodes": the comma at 5 gives "speed" and start
      // 6. No further comma, so the end is 11, giving "nodes" and start 12, which ends the loop.
      // An empty element, as in "speed," or "", fails the name check and throws.
      size_t start = 0;
      while (start <= v->size()) {
        const size_t comma = std::min(v->find(',', start), v->size());
        const std::string name = v->substr(start, comma - start);
        if (std::find(std::begin(kAnnotationNames), std::end(kAnnotationNames), name) == std::end(kAnnotationNames)) {
          throw OsrmError("InvalidQuery", "annotations must be true, false or a list of distance, duration, speed, "
                                          "weight, nodes, datasources");
        }
        // Duplicates are kept; annotation() only tests membership, so they add nothing twice.
        f.annotations.push_back(name);
        start = comma + 1;
      }
    }
  }
  return f;
}

json geometry_value(const std::vector<LonLat>& lon_lat, GeometryFormat format) {
  if (format == GeometryFormat::GeoJson) {
    json coords = json::array();
    for (const auto& [lon, lat] : lon_lat) coords.push_back({lon, lat});
    return json{{"type", "LineString"}, {"coordinates", std::move(coords)}};
  }
  // Polyline6 encodes with precision 6, Polyline with 5.
  return encode_polyline(lon_lat, format == GeometryFormat::Polyline6 ? 6 : 5);
}

std::vector<LonLat> simplify(const std::vector<LonLat>& pts) {
  // With fewer than three points nothing can be dropped.
  if (pts.size() < 3) return pts;
  double s = 90, n = -90, w = 180, e = -180;
  for (const auto& [lon, lat] : pts) {
    s = std::min(s, lat), n = std::max(n, lat), w = std::min(w, lon), e = std::max(e, lon);
  }
  // Metres per degree of longitude at the box's middle latitude, for planar_offset_m.
  const double metres_per_lon = 111320.0 * std::cos((s + n) / 2 * graph::kDegToRad);
  const double extent = graph::haversine_m(s, w, n, e);
  // Tolerance is 1/2000 of the bounding-box diagonal, at least 1 m; a 20 km diagonal gives 10 m.
  const double tolerance = std::max(1.0, extent / 2000);
  std::vector<uint8_t> keep(pts.size(), 0);
  keep.front() = keep.back() = 1;
  // Spans to check are kept on an explicit stack, not by recursion. A span with no interior point
  // (b = a + 1) keeps nothing.
  std::vector<std::pair<size_t, size_t>> stack{{0, pts.size() - 1}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    double worst = 0;
    size_t at = a;
    for (size_t i = a + 1; i < b; ++i) {
      const double d = planar_offset_m(pts[i], pts[a], pts[b], metres_per_lon);
      if (d > worst) worst = d, at = i;
    }
    // The farthest interior point beyond tolerance is kept, and both sub-spans are checked. The
    // keep flags preserve the original point order.
    if (worst > tolerance) {
      keep[at] = 1;
      stack.emplace_back(a, at);
      stack.emplace_back(at, b);
    }
  }
  std::vector<LonLat> out;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (keep[i]) out.push_back(pts[i]);
  }
  return out;
}

json route_object(const region::Region& r, const std::vector<graph::Path>& paths, const RouteFormat& f) {
  const auto& g = r.graph();
  json legs = json::array();
  std::vector<LonLat> line;
  double distance = 0, duration = 0;
  for (const auto& path : paths) {
    json leg;
    if (path.size() < 2) {
      // A single-node leg adds a point only to an empty line, since otherwise its node already
      // ends the line.
      leg = zero_leg(r, path.front());
      if (line.empty()) line.emplace_back(g.node_lon[path.front()], g.node_lat[path.front()]);
    } else {
      json synthesized = graph::synthesize_osrm_route(g, path);
      auto coords = positions(synthesized["geometry"]);
      // Later legs drop their first coordinate, the node shared with the previous leg's end, so it
      // isn't repeated.
      line.insert(line.end(), coords.begin() + (line.empty() ? 0 : 1), coords.end());
      leg = std::move(synthesized["legs"][0]);
    }
    // The summary is taken before steps may be emptied below, so it still names roads when
    // steps=false.
    leg["summary"] = summary_of(leg["steps"]);
    if (!f.annotations.empty()) leg["annotation"] = annotation(r, path, f.annotations);
    if (!f.steps) {
      leg["steps"] = json::array();
    } else if (f.geometries != GeometryFormat::GeoJson) {
      // Synthesized step geometries are GeoJSON; they are re-encoded only when another format is
      // asked for.
      for (auto& step : leg["steps"]) step["geometry"] = geometry_value(positions(step["geometry"]), f.geometries);
    }
    // Route totals are sums over legs; the route's weight below equals its duration.
    distance += leg["distance"].get<double>();
    duration += leg["duration"].get<double>();
    legs.push_back(std::move(leg));
  }
  json route{{"distance", distance}, {"duration", duration}, {"weight", duration}, {"weight_name", "duration"}};
  if (line.size() == 1) line.push_back(line.front());  // a drawable line even when all ends met
  if (f.overview != Overview::None) {
    // overview=false leaves the geometry out.
    route["geometry"] = geometry_value(f.overview == Overview::Full ? line : simplify(line), f.geometries);
  }
  route["legs"] = std::move(legs);
  return route;
}

}  // namespace tovrik::routing::osrm
