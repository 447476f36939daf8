// tovrik-server: the data service. Its work lands with the data-service change.
#include <cstdio>
#include <cstring>

#include "server/server_info.h"
#include "tovrik/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tovrik-server %s\n", tovrik::kVersion);
    return 0;
  }
  std::fprintf(stderr, "tovrik-server: not available in this build\n");
  return 1;
}
