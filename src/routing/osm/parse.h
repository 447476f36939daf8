#pragma once

#include <stdexcept>
#include <string_view>

#include "routing/osm/osm_data.h"

namespace tovrik::routing::osm {

// The Overpass answer could not be decoded (not JSON, or not the element shape).
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes an Overpass `[out:json]` answer and keeps its nodes and highway ways in answer order.
// Streams the text (no document tree), since an area's answer runs to tens of megabytes.
OsmData parse(std::string_view overpass_json);

}  // namespace tovrik::routing::osm
