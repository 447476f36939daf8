#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "routing/osm/osm_data.h"
#include "routing/osm/overpass_query.h"

namespace tovrik::routing::osm {

inline constexpr const char* kPrimaryPath = "/api/interpreter";
inline constexpr const char* kSecondaryPath = "/osm/tools/overpass/api/interpreter";
inline constexpr int kRounds = 3;

struct FetchOptions {
  // Base addresses (scheme and host) of the two endpoints, tried in this order every round.
  std::string primary_host;
  std::string secondary_host;
  // Waited before each round; the public servers need time to recover from rate limits.
  std::array<std::chrono::milliseconds, kRounds> round_delays = {
      std::chrono::milliseconds(0), std::chrono::seconds(2), std::chrono::seconds(5)};
  // How a round delay is waited (tests record it instead of sleeping).
  std::function<void(std::chrono::milliseconds)> wait;
  std::chrono::seconds request_timeout{120};
};

// Downloads the box's roads from Overpass. Throws CommandError with the fetch's failure texts.
OsmData fetch_osm_data(const BoundingBox& box, const FetchOptions& options);

}  // namespace tovrik::routing::osm
