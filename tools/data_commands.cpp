#include <cstdio>

#include "tools/cli_commands.h"

namespace tovrik::cli {

int team(const Words&) {
  std::fprintf(stderr, "tovrik-cli: team is not available in this build\n");
  return 1;
}

int backup(const Words&) {
  std::fprintf(stderr, "tovrik-cli: backup is not available in this build\n");
  return 1;
}

}  // namespace tovrik::cli
