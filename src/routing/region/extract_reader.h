#pragma once

#include <filesystem>
#include <stdexcept>

#include "routing/osm/osm_data.h"
#include "routing/osm/osm_xml.h"

namespace tovrik::routing::region {

class ExtractError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the file begins like an OSM PBF file (a header blob named "OSMHeader").
bool looks_like_pbf(const std::filesystem::path& file);

// Reads an OSM extract, PBF or XML (plain or gzip), keeping what the host's Overpass query would
// return for it: the drivable ways, then the nodes they use, each once, in file order. The
// limits bound an XML extract. Throws ExtractError.
osm::OsmData read_extract(const std::filesystem::path& file, const osm::XmlLimits& limits = {});

}  // namespace tovrik::routing::region
