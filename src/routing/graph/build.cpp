/*
 * Turns parsed map data into a directed road graph. Each node's position in the input becomes its
 * index, and each consecutive pair of a way's nodes becomes one or two edges with a travel time. A
 * way's four texts are interned into the graph's string table, where index 0 is always the empty
 * text. Interning moves the way's strings out, which is why build takes its input as an rvalue.
 */
#include "routing/graph/build.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "routing/graph/geo.h"

namespace tovrik::routing::graph {

namespace {

// Text interning; `strings` keeps first-seen order.
class Interner {
 public:
  // Seeding index 0 with the empty text satisfies the string-table check in graph_file.cpp, and
  // every empty way text then interns to 0.
  explicit Interner(std::vector<std::string>& strings) : strings_(strings) {
    strings_.emplace_back();
    index_.emplace(std::string(), 0);
  }

  // The map entry is made from `text` before it is moved into the table. Swapping those two steps
  // would key the map by a moved-from string.
  uint32_t intern(std::string& text) {
    auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    const auto idx = static_cast<uint32_t>(strings_.size());
    index_.emplace(text, idx);
    strings_.push_back(std::move(text));
    return idx;
  }

 private:
  std::vector<std::string>& strings_;
  std::unordered_map<std::string, uint32_t> index_;
};

}  // namespace

// Sums every node's list, so a two-way segment counts as two edges.
size_t RoutingGraph::edge_count() const {
  size_t n = 0;
  for (const auto& list : adjacency) n += list.size();
  return n;
}

// Linear lookup over a small table. An unlisted class, including the empty text, falls back to 25
// mph.
double default_speed_mph(std::string_view highway) {
  struct Entry {
    std::string_view highway;
    double mph;
  };
  static constexpr Entry kTable[] = {
      {"motorway", 65},      {"motorway_link", 45}, {"trunk", 55},          {"trunk_link", 40},
      {"primary", 45},       {"primary_link", 30},  {"secondary", 35},      {"secondary_link", 25},
      {"tertiary", 30},      {"tertiary_link", 20}, {"residential", 25},    {"unclassified", 25},
      {"living_street", 15}, {"service", 15},
  };
  for (const auto& e : kTable) {
    if (e.highway == highway) return e.mph;
  }
  return 25;
}

// Example: 100 m at 25 mph is 100 / 11.176 m/s = 8.9477 s, which becomes 8947 ms. A zero speed
// with a positive distance gives infinity and clamps to the maximum. A zero speed with zero
// distance gives NaN and a negative speed gives a negative time, and both return 0.
uint32_t travel_time_ms(double distance_m, double speed_mph) {
  const double ms = distance_m / (speed_mph * kMphToMps) * 1000.0;
  if (std::isnan(ms)) return 0;
  if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  if (ms <= 0) return 0;
  return static_cast<uint32_t>(ms);  // truncation towards zero
}

RoutingGraph build(osm::OsmData&& data) {
  RoutingGraph g;
  const size_t n = data.nodes.size();
  g.node_lat.reserve(n);
  g.node_lon.reserve(n);
  std::unordered_map<int64_t, uint32_t> index_of;
  index_of.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& node = data.nodes[i];
    g.node_lat.push_back(node.lat);
    g.node_lon.push_back(node.lon);
    // The replaced position keeps its coordinates and an adjacency list, but no edge can reach it.
    index_of.insert_or_assign(node.id, static_cast<uint32_t>(i));  // a repeated id: later wins
  }
  g.adjacency.resize(n);
  Interner interner(g.strings);

  for (auto& way : data.ways) {
    // The speed must be read before interning moves `way.highway` out.
    const double mph = way.maxspeed_mph ? *way.maxspeed_mph : default_speed_mph(way.highway);
    Edge proto;
    proto.name_idx = interner.intern(way.name);
    proto.ref_idx = interner.intern(way.ref);
    proto.highway_idx = interner.intern(way.highway);
    proto.junction_idx = interner.intern(way.junction);
    for (size_t k = 0; k + 1 < way.node_ids.size(); ++k) {
      const auto a = index_of.find(way.node_ids[k]);
      const auto b = index_of.find(way.node_ids[k + 1]);
      // A segment with an end id absent from the node list is dropped, and the rest of the way is
      // still used.
      if (a == index_of.end() || b == index_of.end()) continue;
      const uint32_t from = a->second;
      const uint32_t to = b->second;
      Edge e = proto;
      e.time_ms = travel_time_ms(node_distance_m(g, from, to), mph);
      // Backward keeps only the to→from edge and Forward only the from→to edge. Any other
      // direction adds both, with the same time and texts.
      if (way.direction != osm::Direction::Backward) {
        e.to = to;
        g.adjacency[from].push_back(e);
      }
      if (way.direction != osm::Direction::Forward) {
        e.to = from;
        g.adjacency[to].push_back(e);
      }
    }
  }
  return g;
}

}  // namespace tovrik::routing::graph
