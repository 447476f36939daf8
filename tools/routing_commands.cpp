#include <cstdio>

#include "tools/cli_commands.h"

namespace tovrik::cli {

int graph_build(const Words&) {
  std::fprintf(stderr, "tovrik-cli: graph_build is not available in this build\n");
  return 1;
}

int graph_info(const Words&) {
  std::fprintf(stderr, "tovrik-cli: graph_info is not available in this build\n");
  return 1;
}

int route(const Words&) {
  std::fprintf(stderr, "tovrik-cli: route is not available in this build\n");
  return 1;
}

}  // namespace tovrik::cli
