// What every routing fuzz target asks of a graph that was accepted: it saves and loads back to
// the same bytes, and routes over it are made of finite numbers (no NaN distance, no bearing
// cast from NaN, no hang in snapping).
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "routing/graph/graph_file.h"
#include "routing/loaded_graph.h"

namespace fuzz_checks {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void check_number(const nlohmann::json& value) {
  check(value.is_number() && std::isfinite(value.get<double>()));
}

inline void check_route(const nlohmann::ordered_json& result) {
  check_number(result["distance_m"]);
  check_number(result["duration_s"]);
  check(result["distance_m"].get<double>() >= 0 && result["duration_s"].get<double>() >= 0);
  for (const auto& leg : result["legs"]) {
    for (const auto& step : leg["steps"]) {
      check_number(step["distance"]);
      check_number(step["duration"]);
      for (const char* key : {"bearing_before", "bearing_after"}) {
        const auto& b = step["maneuver"][key];
        check(b.is_number_integer() && b.get<int64_t>() >= 0 && b.get<int64_t>() <= 360);
      }
    }
  }
  (void)result.dump();
}

// A graph the loader accepted or a build made: the file of it loads back to the same bytes,
// and routes between some of its nodes and far-off points are sound.
inline void check_graph(tovrik::routing::graph::RoutingGraph g) {
  namespace graph = tovrik::routing::graph;
  const std::string bytes = graph::serialize(g);
  check(graph::serialize(graph::deserialize(bytes)) == bytes);

  const size_t n = g.node_count();
  tovrik::routing::LoadedGraph loaded(std::move(g));
  if (n == 0) return;
  const auto& lat = loaded.graph.node_lat;
  const auto& lon = loaded.graph.node_lon;
  const double points[][2] = {{lat[0], lon[0]},
                              {lat[n - 1], lon[n - 1]},
                              {lat[n / 2] + 0.001, lon[n / 2] - 0.001},
                              {-89.5, 179.5},
                              {(lat[0] + lat[n - 1]) / 2, (lon[0] + lon[n - 1]) / 2}};
  for (const auto& from : points) {
    for (const auto& to : {points[1], points[3], points[4]}) {
      try {
        check_route(tovrik::routing::route_on_graph(loaded, {from[0], from[1], to[0], to[1], 90.0}));
      } catch (const tovrik::CommandError&) {
        // "No route found between the two points" is an answer.
      }
    }
  }
}

}  // namespace fuzz_checks
