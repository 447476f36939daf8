#pragma once

#include <filesystem>
#include <stdexcept>

#include "routing/osm/osm_data.h"

namespace tovrik::routing::osm {

class XmlReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads an OSM XML extract (plain or gzip) and keeps what the Overpass query would return for
// it: the ways whose highway class passes the filter, then the nodes those ways use. Nodes come
// first in file order, each once; ways follow in file order.
OsmData read_osm_xml(const std::filesystem::path& file);

}  // namespace tovrik::routing::osm
