/*
 * Turns a node path into an OSRM-shaped route object. path_edges builds one record per hop: length
 * and bearing come from coordinates, and duration and name indices come from the first matching
 * graph edge. fold_zero_length then gives zero-length hops their neighbour's bearing and names.
 * synthesize_osrm_route cuts the records into steps where names or direction change, and takes
 * each maneuver from the bearings across the cut. It appends an arrive step and sums distances and
 * durations into one leg.
 */
#include "routing/graph/osrm_route.h"

#include <cmath>
#include <string>

#include "routing/graph/geo.h"

namespace tovrik::routing::graph {

namespace {

using nlohmann::json;

// One hop of the path with what a step needs; the indices point into the graph's string table.
struct PathEdge {
  double distance_m = 0;
  double duration_s = 0;
  NodeIndex from = 0, to = 0;
  uint32_t name_idx = 0, ref_idx = 0, junction_idx = 0, highway_idx = 0;
  double bearing = 0;
};

// An edge between two nodes at one position has no direction of its own (its bearing would read
// as north) and would make a step of 0 m with a made-up turn. It travels as part of the edge
// that follows it (at the end of the path, the one before): same bearing and names, so it never
// cuts a step. Its duration stays its own.
void take_after(PathEdge& zero, const PathEdge& real) {
  zero.bearing = real.bearing;
  zero.name_idx = real.name_idx;
  zero.ref_idx = real.ref_idx;
  zero.junction_idx = real.junction_idx;
}

// Example: distances [0, 5, 0, 0] give edge 0 the names and bearing of edge 1 in the backward
// pass, and give edges 2 and 3 those of edge 1, the last real edge, in the forward pass.
void fold_zero_length(std::vector<PathEdge>& edges) {
  const size_t none = edges.size();
  size_t real = none;  // the nearest edge with a length after k
  for (size_t k = edges.size(); k-- > 0;) {
    if (edges[k].distance_m > 0) real = k;
    else if (real != none) take_after(edges[k], edges[real]);
  }
  size_t last = none;  // the last edge with a length
  for (size_t k = 0; k < edges.size(); ++k) {
    if (edges[k].distance_m > 0) last = k;
  }
  if (last == none) last = 0;  // all at one position: one step, as the first edge
  for (size_t k = last + 1; k < edges.size(); ++k) take_after(edges[k], edges[last]);
}

std::vector<PathEdge> path_edges(const RoutingGraph& g, const Path& path) {
  std::vector<PathEdge> edges;
  // Only called with at least two nodes, so size() - 1 does not wrap.
  edges.reserve(path.size() - 1);
  for (size_t k = 0; k + 1 < path.size(); ++k) {
    PathEdge pe;
    pe.from = path[k];
    pe.to = path[k + 1];
    pe.distance_m = node_distance_m(g, pe.from, pe.to);
    pe.bearing = node_bearing(g, pe.from, pe.to);
    if (pe.from < g.adjacency.size()) {
      // When several edges join the same pair, the first one listed supplies duration and names;
      // with none, the hop keeps zero duration and index 0 for each name.
      for (const Edge& e : g.adjacency[pe.from]) {
        if (e.to != pe.to) continue;
        pe.duration_s = static_cast<double>(e.time_ms) / 1000.0;
        pe.name_idx = e.name_idx;
        pe.ref_idx = e.ref_idx;
        pe.junction_idx = e.junction_idx;
        pe.highway_idx = e.highway_idx;
        break;
      }
    }
    edges.push_back(pe);
  }
  fold_zero_length(edges);
  return edges;
}

const std::string& text_of(const RoutingGraph& g, uint32_t idx) {
  static const std::string kEmpty;
  // Indices past the table read as empty text rather than failing.
  return idx < g.strings.size() ? g.strings[idx] : kEmpty;
}

// GeoJSON order: longitude first.
json position(const RoutingGraph& g, NodeIndex v) { return json::array({g.node_lon[v], g.node_lat[v]}); }

json line(json coordinates) {
  return json{{"type", "LineString"}, {"coordinates", std::move(coordinates)}};
}

// Whole degrees, halves away from zero.
json whole_degrees(double deg) { return static_cast<int64_t>(std::round(deg)); }

}  // namespace

double turn_angle(double b1, double b2) {
  // Example: from 350 to 10 gives fmod(-340) = -340, raised to 20 (a right turn); from 10 to 350
  // gives 340, lowered to -20.
  double t = std::fmod(b2 - b1, 360.0);
  if (t > 180) t -= 360;
  if (t <= -180) t += 360;
  return t;
}

const char* modifier_for(double t) {
  const double r = std::abs(t);
  // Bands by absolute angle at 15, 45, 135 and 165 degrees, with the sign choosing right or left;
  // 165 and beyond is a U-turn.
  if (r < 15) return "straight";
  if (r < 45) return t > 0 ? "slight right" : "slight left";
  if (r < 135) return t > 0 ? "right" : "left";
  if (r < 165) return t > 0 ? "sharp right" : "sharp left";
  return "uturn";
}

json synthesize_osrm_route(const RoutingGraph& g, const Path& path) {
  if (path.size() < 2) {
    return json{{"distance", 0.0},
                {"duration", 0.0},
                {"geometry", line(json::array())},
                {"legs", json::array()}};
  }
  const auto edges = path_edges(g, path);

  // Segment boundaries: a segment ends after edge k when edge k + 1 changes name, reference or
  // junction, or bends by 25 degrees or more.
  std::vector<std::pair<size_t, size_t>> segments;
  size_t first = 0;
  // Example: three edges where edge 1 bends 30 degrees from edge 0, and edge 2 matches edge 1's
  // names and bearing, give segments (0, 0) and (1, 2).
  for (size_t k = 0; k < edges.size(); ++k) {
    const bool last = k + 1 == edges.size();
    bool cut = last;
    if (!last) {
      const auto& a = edges[k];
      const auto& b = edges[k + 1];
      cut = a.name_idx != b.name_idx || a.ref_idx != b.ref_idx || a.junction_idx != b.junction_idx ||
            std::abs(turn_angle(a.bearing, b.bearing)) >= kStepBreakDeg;
    }
    if (cut) {
      segments.emplace_back(first, k);
      first = k + 1;
    }
  }

  json steps = json::array();
  double total_distance = 0, total_duration = 0;
  for (size_t j = 0; j < segments.size(); ++j) {
    const auto [f, e] = segments[j];
    json coords = json::array();
    coords.push_back(position(g, edges[f].from));
    double distance = 0, duration = 0;
    for (size_t k = f; k <= e; ++k) {
      coords.push_back(position(g, edges[k].to));
      distance += edges[k].distance_m;
      duration += edges[k].duration_s;
    }
    const double after = edges[f].bearing;
    // The maneuver angle runs from the last edge of the previous segment into the first edge of
    // this one; the first step has no turn.
    const double before = j == 0 ? after : edges[segments[j - 1].second].bearing;
    const double t = turn_angle(before, after);
    const double r = std::abs(t);

    const auto& name = text_of(g, edges[f].name_idx);
    const auto& ref = text_of(g, edges[f].ref_idx);
    std::string type;
    const char* modifier = modifier_for(t);
    if (j == 0) {
      type = "depart";
      modifier = "straight";
    } else {
      const auto& prev = edges[segments[j - 1].first];
      // Only entry is marked: later segments inside the roundabout fall through to the name rules.
      const bool entering_roundabout = text_of(g, edges[f].junction_idx) == "roundabout" &&
                                       text_of(g, prev.junction_idx) != "roundabout";
      if (entering_roundabout) {
        type = "roundabout";
      } else if (name == text_of(g, prev.name_idx) && ref == text_of(g, prev.ref_idx) &&
                 !name.empty()) {
        type = r < 45 ? "continue" : "turn";
      } else {
        type = r < 15 ? "new name" : "turn";
      }
    }

    steps.push_back(json{
        {"distance", distance},
        {"duration", duration},
        {"weight", duration},
        {"name", name},
        {"ref", ref},
        {"mode", "driving"},
        {"geometry", line(std::move(coords))},
        {"maneuver",
         {{"type", type},
          {"modifier", modifier},
          {"bearing_before", whole_degrees(before)},
          {"bearing_after", whole_degrees(after)},
          {"location", position(g, edges[f].from)}}},
        {"intersections", json::array()},
    });
    total_distance += distance;
    total_duration += duration;
  }

  // The arrive step has no length: its geometry repeats the end point, and both bearings are the
  // last edge's.
  const auto& last = edges.back();
  const json arrival_point = position(g, last.to);
  const json b = whole_degrees(last.bearing);
  steps.push_back(json{
      {"distance", 0.0},
      {"duration", 0.0},
      {"weight", 0.0},
      {"name", text_of(g, last.name_idx)},
      {"ref", text_of(g, last.ref_idx)},
      {"mode", "driving"},
      {"geometry", line(json::array({arrival_point, arrival_point}))},
      {"maneuver",
       {{"type", "arrive"},
        {"modifier", "straight"},
        {"bearing_before", b},
        {"bearing_after", b},
        {"location", arrival_point}}},
      {"intersections", json::array()},
  });

  json coordinates = json::array();
  // The route geometry is the whole node path; totals come from the steps, and weight equals
  // duration throughout.
  for (NodeIndex v : path) coordinates.push_back(position(g, v));
  json leg{{"distance", total_distance},
           {"duration", total_duration},
           {"weight", total_duration},
           {"summary", ""},
           {"steps", std::move(steps)}};
  return json{{"distance", total_distance},
              {"duration", total_duration},
              {"weight", total_duration},
              {"weight_name", "duration"},
              {"geometry", line(std::move(coordinates))},
              {"legs", json::array({std::move(leg)})}};
}

}  // namespace tovrik::routing::graph
