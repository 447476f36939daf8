#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "routing/region/contraction.h"

namespace tovrik::routing::region {

inline constexpr std::string_view kHierarchyMagic = "TVCHIER1";

// What the hierarchy file holds beside the hierarchy: the OpenStreetMap id of every graph node
// and a digest of the graph file it was built from, so a mismatched pair is refused.
struct HierarchyFile {
  uint64_t graph_digest = 0;
  std::vector<int64_t> osm_node_ids;
  ContractionHierarchy hierarchy;

  bool operator==(const HierarchyFile&) const = default;
};

// FNV-1a over the bytes.
uint64_t digest(std::string_view bytes);

// Little-endian, fixed widths: magic, digest, node count, ids, ranks, then the up and down
// offsets and arcs (node, middle, time, distance).
std::string serialize_hierarchy(const HierarchyFile& file);

// Throws std::runtime_error naming what does not decode.
HierarchyFile deserialize_hierarchy(std::string_view bytes);

}  // namespace tovrik::routing::region
