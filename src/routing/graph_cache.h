#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "routing/loaded_graph.h"

namespace tovrik::routing {

struct CachedGraph {
  int32_t route_number;
  LoadedGraph loaded;
};

// The one routing graph held in memory (GRAPH_CACHE). compute_local_route holds the lock for a
// whole request; build_routing_graph only to swap the slot.
struct GraphCache {
  std::mutex mutex;
  std::optional<CachedGraph> slot;
};

GraphCache& graph_cache();

}  // namespace tovrik::routing
