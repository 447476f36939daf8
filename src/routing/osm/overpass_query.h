#pragma once

#include <string>
#include <string_view>

namespace tovrik::routing::osm {

// The highway classes a vehicle can drive on; the server applies this filter.
inline constexpr std::string_view kHighwayFilter =
    "^(motorway|motorway_link|trunk|trunk_link|primary|primary_link|secondary|secondary_link|"
    "tertiary|tertiary_link|residential|unclassified|living_street|service)$";

// True when `highway` is one of the classes of kHighwayFilter.
bool is_routable_highway(std::string_view highway);

struct BoundingBox {
  double south = 0, west = 0, north = 0, east = 0;
};

// Plain decimal, the shortest text that reads back to the same number (40, -73.5).
std::string format_coordinate(double value);

// The Overpass QL query for every drivable way in the box together with its nodes.
std::string overpass_query(const BoundingBox& box);

}  // namespace tovrik::routing::osm
