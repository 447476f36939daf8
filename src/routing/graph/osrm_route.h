#pragma once

#include <nlohmann/json.hpp>

#include "routing/graph/routing_graph.h"
#include "routing/graph/search.h"

namespace tovrik::routing::graph {

inline constexpr double kStepBreakDeg = 25.0;

// Signed turn from bearing b1 to b2 in (-180, 180]; positive turns right.
double turn_angle(double b1, double b2);

// "straight", "slight right", ... "uturn" for a signed turn angle.
const char* modifier_for(double turn_deg);

// The OSRM-shaped route object for a node path: one leg, steps cut at name, reference and
// junction changes and at bends of 25 degrees or more. Never fails.
nlohmann::json synthesize_osrm_route(const RoutingGraph& g, const Path& path);

}  // namespace tovrik::routing::graph
