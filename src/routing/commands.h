#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "routing/graph/graph_file.h"
#include "routing/osm/fetch.h"

// The local routing engine's host commands. Failures are CommandErrors with their fixed texts.
namespace tovrik::routing {

// Base addresses (scheme and host, no path) of the two Overpass endpoints, in the order tried.
struct OverpassHosts {
  std::string primary;
  std::string secondary;
};

struct BuildRequest {
  int32_t route_number = 0;
  double south = 0, west = 0, north = 0, east = 0;
};

struct RouteRequest {
  int32_t route_number = 0;
  double from_lat = 0, from_lon = 0, to_lat = 0, to_lon = 0;
  std::optional<double> from_bearing_deg;
};

nlohmann::json build_routing_graph(const BuildRequest& request, const OverpassHosts& hosts);
// The same with the fetch's round delays and time limit given (tests).
nlohmann::json build_routing_graph(const BuildRequest& request, const osm::FetchOptions& fetch);
bool has_routing_graph(int32_t route_number);
// A graph file larger than `max_graph_bytes` is refused unread (setting routing_graph_max_bytes).
nlohmann::ordered_json compute_local_route(
    const RouteRequest& request, uint64_t max_graph_bytes = graph::kDefaultMaxGraphFileBytes);

}  // namespace tovrik::routing
