#include <cstdio>

#include "tools/cli_commands.h"

namespace tovrik::cli {

int nmea_decode(const Words&) {
  std::fprintf(stderr, "tovrik-cli: nmea_decode is not available in this build\n");
  return 1;
}

}  // namespace tovrik::cli
