/*
 * Spherical geometry on latitude/longitude in degrees, with distances in metres and bearings in
 * degrees from north. The node helpers look up a graph's coordinates by index without checking
 * bounds.
 */
#include "routing/graph/geo.h"

#include <cmath>

namespace tovrik::routing::graph {

// Half the chord length squared goes into `a`. The diameter constant folds in the factor 2 of
// 2·R·asin(√a).
double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kDegToRad;
  const double p2 = lat2 * kDegToRad;
  const double dp = p2 - p1;
  const double dl = lon2 * kDegToRad - lon1 * kDegToRad;
  const double s1 = std::sin(dp / 2);
  const double s2 = std::sin(dl / 2);
  const double a = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
  return kEarthDiameterM * std::asin(std::sqrt(a));
}

double bearing_deg(double lat_a, double lon_a, double lat_b, double lon_b) {
  const double pa = lat_a * kDegToRad;
  const double pb = lat_b * kDegToRad;
  const double dl = lon_b * kDegToRad - lon_a * kDegToRad;
  const double y = std::sin(dl) * std::cos(pb);
  const double x = std::cos(pa) * std::sin(pb) - std::sin(pa) * std::cos(pb) * std::cos(dl);
  const double theta = std::atan2(y, x);
  // atan2 gives (−180°, 180°]; adding 360 before fmod maps west-pointing results up, for example
  // −90° becomes 270°.
  return std::fmod(theta * kRadToDeg + 360.0, 360.0);
}

double node_bearing(const RoutingGraph& g, NodeIndex a, NodeIndex b) {
  return bearing_deg(g.node_lat[a], g.node_lon[a], g.node_lat[b], g.node_lon[b]);
}

double node_distance_m(const RoutingGraph& g, NodeIndex a, NodeIndex b) {
  return haversine_m(g.node_lat[a], g.node_lon[a], g.node_lat[b], g.node_lon[b]);
}

}  // namespace tovrik::routing::graph
