#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrik::routing::osm {

struct OsmNode {
  int64_t id = 0;
  double lat = 0;
  double lon = 0;
};

enum class Direction { Both, Forward, Backward };

struct OsmWay {
  std::optional<double> maxspeed_mph;
  std::vector<int64_t> node_ids;
  std::string highway;
  std::string name;
  std::string ref;
  std::string junction;
  Direction direction = Direction::Both;
};

struct OsmData {
  std::vector<OsmNode> nodes;
  std::vector<OsmWay> ways;
};

// The tags a way keeps, as read from either source (Overpass JSON or OSM XML).
// Absent tags stay empty optionals.
struct WayTags {
  std::optional<std::string> highway, name, ref, junction, oneway, maxspeed;

  // Points at the slot for a tag key, or nullptr for a key that is not kept.
  std::optional<std::string>* slot(std::string_view key);
};

// The posted speed in miles per hour read from a "maxspeed" value, or none (also for a value that
// reads as infinite, not a number or negative).
std::optional<double> parse_maxspeed_mph(std::string_view value);

// Travel direction from the "oneway" and "junction" tags.
Direction direction_of(const WayTags& tags);

// The way to keep, or none when it has no non-empty "highway" text.
std::optional<OsmWay> make_way(std::vector<int64_t> node_ids, WayTags tags);

}  // namespace tovrik::routing::osm
