#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "routing/graph/routing_graph.h"
#include "routing/graph/search.h"
#include "routing/osrm/request.h"
#include "routing/region/region.h"

namespace tovrik::routing::osrm {

enum class GeometryFormat { Polyline, Polyline6, GeoJson };
enum class Overview { Simplified, Full, None };

// How a route object is written: the route and trip options steps, annotations, geometries and
// overview (defaults as the API documents them).
struct RouteFormat {
  bool steps = false;
  std::vector<std::string> annotations;  // names of the per-edge lists to add to each leg
  GeometryFormat geometries = GeometryFormat::Polyline;
  Overview overview = Overview::Simplified;
};

// Throws OsrmError (InvalidQuery) for values outside the documented ones.
RouteFormat read_route_format(const OsrmRequest& request);

// The route object over consecutive legs, each a node path of the region's graph (a single node
// for a leg whose two ends snapped together). Each leg is described by the host's route synthesis,
// so steps and manoeuvres are the ones the desktop host gives offline.
nlohmann::json route_object(const region::Region& region, const std::vector<graph::Path>& legs,
                            const RouteFormat& format);

// A line in the requested format: GeoJSON LineString or an encoded polyline.
nlohmann::json geometry_value(const std::vector<std::pair<double, double>>& lon_lat, GeometryFormat format);

// Douglas-Peucker with a tolerance that grows with the line's extent, for overview=simplified.
std::vector<std::pair<double, double>> simplify(const std::vector<std::pair<double, double>>& lon_lat);

}  // namespace tovrik::routing::osrm
