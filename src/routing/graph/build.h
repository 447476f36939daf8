#pragma once

#include "routing/graph/routing_graph.h"
#include "routing/osm/osm_data.h"

namespace tovrik::routing::graph {

// Speed in miles per hour for a highway class without a posted speed.
double default_speed_mph(std::string_view highway);

// Travel time in whole milliseconds over `distance_m` at `speed_mph`, clamped to 32 bits.
uint32_t travel_time_ms(double distance_m, double speed_mph);

// The directed road graph of an area. Never fails.
RoutingGraph build(osm::OsmData&& data);

}  // namespace tovrik::routing::graph
