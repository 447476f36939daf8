/*
 * Finds graph nodes near a position, choosing only among the nodes NetworkNodes lists. snap asks
 * NetworkNodes for the nearest node and measures its great-circle distance. nearest measures every
 * listed node, so its cost grows with the size of the network.
 */
#include "routing/region/snapping.h"

#include <algorithm>
#include <cmath>

#include "routing/graph/geo.h"

namespace tovrik::routing::region {

Snapper::Snapper(const graph::RoutingGraph& g) : graph_(g), network_(g) {}

std::optional<Snap> Snapper::snap(double lat, double lon) const {
  const auto v = network_.nearest(lat, lon);
  if (!v) return std::nullopt;
  return Snap{*v, graph::haversine_m(lat, lon, graph_.node_lat[*v], graph_.node_lon[*v])};
}

std::vector<Snap> Snapper::nearest(double lat, double lon, size_t count) const {
  std::vector<Snap> all;
  const bool valid = std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180;
  // Coordinates that are not finite or are out of range, or a count of zero, give an empty list.
  if (!valid || count == 0) return all;
  all.reserve(network_.nodes().size());
  for (graph::NodeIndex v : network_.nodes()) {
    all.push_back({v, graph::haversine_m(lat, lon, graph_.node_lat[v], graph_.node_lon[v])});
  }
  const size_t k = std::min(count, all.size());
  // Ties on distance go to the lower node index, so equally distant results come back in a fixed
  // order.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(), [](const Snap& a, const Snap& b) {
    return a.distance_m != b.distance_m ? a.distance_m < b.distance_m : a.node < b.node;
  });
  all.resize(k);
  return all;
}

}  // namespace tovrik::routing::region
