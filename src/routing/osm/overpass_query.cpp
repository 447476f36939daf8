/*
 * Builds the Overpass QL text that fetches every drivable way in a box, and checks a highway class
 * against the same list locally so an XML extract keeps what the server's filter would pass.
 */
#include "routing/osm/overpass_query.h"

#include <array>
#include <charconv>

namespace tovrik::routing::osm {

bool is_routable_highway(std::string_view highway) {
  // Must hold exactly the alternatives of kHighwayFilter; a class listed in only one of them would
  // make XML extracts and Overpass answers keep different ways.
  static constexpr std::array<std::string_view, 14> kClasses = {
      "motorway",  "motorway_link",  "trunk",       "trunk_link",    "primary",
      "primary_link", "secondary",   "secondary_link", "tertiary",  "tertiary_link",
      "residential", "unclassified", "living_street", "service"};
  for (auto c : kClasses) {
    if (c == highway) return true;
  }
  return false;
}

std::string format_coordinate(double value) {
  // Fixed notation without a precision is the shortest round-trip form, never an exponent.
  std::array<char, 400> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

std::string overpass_query(const BoundingBox& box) {
  std::string q = "[out:json][timeout:90];way[\"highway\"~\"";
  q += kHighwayFilter;
  q += "\"](";
  // Overpass reads the box as south, west, north, east; a box from 40 to 41 north and -74 to -73
  // east gives (40,-74,41,-73).
  q += format_coordinate(box.south) + "," + format_coordinate(box.west) + "," +
       format_coordinate(box.north) + "," + format_coordinate(box.east);
  // `(._;>;)` adds the nodes of the matched ways to the set, so the answer carries every position
  // the ways refer to.
  q += ");(._;>;);out body qt;";
  return q;
}

}  // namespace tovrik::routing::osm
