/*
 * Declares the demo street table: name, house number and coordinates per entry.
 */
#pragma once

#include <vector>

namespace tovrik::server::demo {

struct DemoStreet {
  const char* street;
  int house_number;
  double lat;
  double lon;
};

const std::vector<DemoStreet>& monaco_streets();

}  // namespace tovrik::server::demo
