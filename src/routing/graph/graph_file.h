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

// Throws CommandError with the older-version text or "Deserialize error: ...". Refused as well
// as cut data: coordinates outside the valid ranges, an edge to a node or a string past the end
// of its list, a string table without the empty text first, and bytes after the last string.
RoutingGraph deserialize(std::string_view bytes);

// The largest graph file the host loads unless the setting routing_graph_max_bytes says
// otherwise. A route area's file is a few megabytes.
inline constexpr uint64_t kDefaultMaxGraphFileBytes = uint64_t{256} << 20;

// A graph file's bytes, read only after its magic and first count fit the file and the file is
// no larger than `max_bytes`. Throws CommandError: "Graph not found: ..." when it cannot be read,
// the older-version text, or "Deserialize error: ...".
std::string read_graph_bytes(const std::filesystem::path& path, uint64_t max_bytes);

// read_graph_bytes, then deserialize.
RoutingGraph read_graph_file(const std::filesystem::path& path, uint64_t max_bytes);

// <app data>/routing-graphs/<route number>.bin, creating the folder first. Throws CommandError
// ("No app data dir: ...", "mkdir error: ...").
std::filesystem::path graph_path(int32_t route_number);

}  // namespace tovrik::routing::graph
