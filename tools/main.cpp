// tovrik-cli: NMEA decoding, routing graphs, team administration and backups.
#include <cstdio>
#include <string>

#include "tools/cli_commands.h"
#include "tovrik/version.h"

namespace {

// One command-table entry: the word that selects it, the function that runs it, and its line in
// the usage summary.
struct Subcommand {
  const char* name;
  int (*run)(const tovrik::cli::Words&);
  const char* usage;
};

constexpr Subcommand kSubcommands[] = {
    {"nmea-decode", tovrik::cli::nmea_decode, "nmea-decode [FILE]"},
    {"graph-build", tovrik::cli::graph_build,
     "graph-build (--overpass FILE.json | --osm FILE.osm[.gz]) --out FILE.bin [--max-extract-bytes N] "
     "[--max-token-bytes N]"},
    {"graph-info", tovrik::cli::graph_info, "graph-info FILE.bin [--max-graph-bytes N]"},
    {"route", tovrik::cli::route,
     "route --graph FILE.bin (--from LAT,LON --to LAT,LON [--bearing DEG] | --batch FILE) "
     "[--max-graph-bytes N]"},
    {"region", tovrik::cli::region,
     "region build --osm FILE.osm.pbf|FILE.osm[.gz] --out DIR [--max-extract-bytes N] [--max-token-bytes N]"},
    {"team", tovrik::cli::team, "team (add|list|set-password|deactivate) --data DIR ... | team verifier"},
    {"backup", tovrik::cli::backup, "backup --data DIR --out FILE"},
    {"supabase", tovrik::cli::supabase, "supabase (move --data DIR | purge-proof-images) --postgres CONNINFO [--storage-url URL]"},
};

int usage(std::FILE* out) {
  std::fprintf(out, "usage: tovrik-cli COMMAND ...\n");
  for (const auto& s : kSubcommands) std::fprintf(out, "  %s\n", s.usage);
  // Help requested with --help goes to stdout and exits 0. Any other use of the summary goes to
  // stderr and exits 2.
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") return usage(stdout);
  // --version is checked before the table, so it never reaches a subcommand.
  if (name == "--version") {
    std::printf("tovrik-cli %s\n", tovrik::kVersion);
    return 0;
  }
  for (const auto& s : kSubcommands) {
    // A subcommand gets only the words after its own name, and its return value becomes the exit
    // code.
    if (name == s.name) return s.run(tovrik::cli::Words(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "tovrik-cli: unknown command %s\n", name.c_str());
  // An unknown command prints its name, then the usage summary, and exits 2.
  return usage(stderr);
}
