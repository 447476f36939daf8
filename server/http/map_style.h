#pragma once
#include <string>

namespace tovrik::server::http {

// The map style document, with "{tileServer}" where the tile server's address goes.
std::string embedded_map_style();

}  // namespace tovrik::server::http
