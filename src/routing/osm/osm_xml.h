#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "routing/osm/osm_data.h"

namespace tovrik::routing::osm {

class XmlReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bounds on an extract from outside. Both are generous for a country: its unpacked XML is tens
// of gigabytes, and no tag, attribute or text in OSM XML comes near a megabyte.
struct XmlLimits {
  uint64_t max_unpacked_bytes = uint64_t{128} << 30;  // --max-extract-bytes
  uint64_t max_token_bytes = uint64_t{1} << 20;       // --max-token-bytes
};

// Reads an OSM XML extract (plain or gzip) and keeps what the Overpass query would return for
// it: the ways whose highway class passes the filter, then the nodes those ways use. Nodes come
// first in file order, each once; ways follow in file order. Two passes (ways, then the nodes
// they use), so nodes of other features are never held. A node the ways use with a position
// that is not a number in the valid ranges is refused.
OsmData read_osm_xml(const std::filesystem::path& file, const XmlLimits& limits = {});

// The same over plain XML in memory; `name` stands for the file in error texts.
OsmData read_osm_xml_text(std::string_view xml, const XmlLimits& limits = {},
                          std::string_view name = "extract");

}  // namespace tovrik::routing::osm
