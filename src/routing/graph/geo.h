#pragma once

#include "routing/graph/routing_graph.h"

namespace tovrik::routing::graph {

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kEarthDiameterM = 12742000.0;
inline constexpr double kMphToMps = 0.44704;

// Great-circle distance in metres (haversine, sphere of radius 6371 km).
double haversine_m(double lat1, double lon1, double lat2, double lon2);

// Initial bearing from a to b, degrees clockwise from north in [0, 360).
double bearing_deg(double lat_a, double lon_a, double lat_b, double lon_b);

// Bearing between two nodes of a graph.
double node_bearing(const RoutingGraph& g, NodeIndex a, NodeIndex b);
double node_distance_m(const RoutingGraph& g, NodeIndex a, NodeIndex b);

}  // namespace tovrik::routing::graph
