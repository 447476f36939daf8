#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "routing/graph/routing_graph.h"

namespace tovrik::routing::graph {

inline constexpr std::string_view kGraphMagic = "TVGRAPH2";
inline constexpr const char* kOlderGraphText =
    "Routing graph is from an older app version \xE2\x80\x94 please re-sync this route.";

// The graph file's bytes: the magic, then node coordinates, edge lists and strings, all
// little-endian with fixed widths.
std::string serialize(const RoutingGraph& graph);

// Throws CommandError with the older-version text or "Deserialize error: ...".
RoutingGraph deserialize(std::string_view bytes);

// <app data>/routing-graphs/<route number>.bin, creating the folder first. Throws CommandError
// ("No app data dir: ...", "mkdir error: ...").
std::filesystem::path graph_path(int32_t route_number);

}  // namespace tovrik::routing::graph
