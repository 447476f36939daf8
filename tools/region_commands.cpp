// tovrik-cli region build: an OSM extract (PBF, or OSM XML plain or gzip) into a region folder
// that tovrik-server --region serves.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "maptiles/map_build.h"
#include "routing/region/region.h"
#include "tools/cli_commands.h"

namespace tovrik::cli {

namespace {

constexpr const char* kUsage =
    "usage: tovrik-cli region build --osm FILE --out DIR [--max-extract-bytes N] [--max-token-bytes N]\n"
    "                               [--no-map] [--tilemaker PROGRAM] [--fonts DIR]\n"
    "Builds a region folder from an OpenStreetMap extract (.osm.pbf, .osm or .osm.gz): the road\n"
    "graph with the desktop host's way rules and speeds, and a contraction hierarchy for fast\n"
    "exact queries; then the map: vector tiles made by tilemaker, the label fonts' glyph ranges\n"
    "(from the Noto Sans files in --fonts) and the sprite sheet (--no-map leaves it out).\n"
    "Prints the manifest's routing section; progress and the map section go to standard error.\n"
    "The limits bound an XML extract: its unpacked size and the longest tag or text in it.\n";

// One line per phase, redrawn in place on a terminal.
class ProgressLine {
 public:
  // Whether stderr is a terminal decides between in-place redraws and one plain line per phase.
  ProgressLine() : tty_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

  // The fraction is truncated to a whole percent, so 0.437 shows 43%. On a new phase, a terminal
  // first ends the previous line, while other outputs print "phase..." once and nothing more for
  // it. The terminal line is redrawn with a carriage return only when the percent changes.
  void operator()(std::string_view phase, double fraction) {
    const int percent = static_cast<int>(fraction * 100);
    if (phase != phase_) {
      if (!phase_.empty() && tty_) std::fputc('\n', stderr);
      phase_ = phase;
      last_percent_ = -1;
      if (!tty_) std::fprintf(stderr, "%s...\n", phase_.c_str());
    }
    if (!tty_ || percent == last_percent_) return;
    last_percent_ = percent;
    std::fprintf(stderr, "\r%-16s %3d%%  %5.1f s", phase_.c_str(), percent, seconds());
    std::fflush(stderr);
  }

  // Ends the last progress line on a terminal, then prints the total time since construction.
  void finish() {
    if (tty_ && !phase_.empty()) std::fputc('\n', stderr);
    std::fprintf(stderr, "done in %.1f s\n", seconds());
  }

 private:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  bool tty_;
  std::chrono::steady_clock::time_point start_;
  std::string phase_;
  int last_percent_ = -1;
};

}  // namespace

int region(const Words& args) {
  if (args.empty() || args[0] != "build") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string osm, out;
  routing::osm::XmlLimits limits;
  maptiles::MapBuildOptions map_options;
  bool with_map = true;
  // A whole number of at least 1.
  const auto read_limit = [](const std::string& text, uint64_t& into) {
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0) return false;
    into = v;
    return true;
  };
  // Options come in pairs, so the index steps by 2. --no-map takes no value, so the decrement
  // before continue makes that step 1.
  for (size_t i = 1; i < args.size(); i += 2) {
    if (args[i] == "--no-map") {
      with_map = false;
      --i;
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    if (args[i] == "--osm") osm = args[i + 1];
    else if (args[i] == "--out") out = args[i + 1];
    else if (args[i] == "--tilemaker") map_options.tilemaker = args[i + 1];
    else if (args[i] == "--fonts") map_options.fonts_dir = args[i + 1];
    else if (args[i] == "--max-extract-bytes" && read_limit(args[i + 1], limits.max_unpacked_bytes)) {
    } else if (args[i] == "--max-token-bytes" && read_limit(args[i + 1], limits.max_token_bytes)) {
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (osm.empty() || out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ProgressLine progress;
  try {
    // std::ref lets both builds report to this one ProgressLine, so its phase and last percent
    // carry over. The routing manifest's bounds then limit the map build.
    auto manifest = routing::region::build_region(osm, out, std::ref(progress), limits);
    if (with_map) {
      manifest["map"] = maptiles::build_map(osm, out, manifest["bounds"], map_options, std::ref(progress));
    }
    progress.finish();
    // Only the routing section goes to stdout; the map section goes to stderr.
    std::printf("%s\n", manifest["routing"].dump().c_str());
    if (with_map) std::fprintf(stderr, "map: %s\n", manifest["map"].dump().c_str());
    return 0;
  } catch (const routing::region::RegionError& e) {
    // The leading newline ends a progress line that a terminal left unfinished.
    std::fprintf(stderr, "\ntovrik-cli: %s\n", e.what());
    return 1;
  } catch (const maptiles::MapBuildError& e) {
    std::fprintf(stderr, "\ntovrik-cli: %s\n", e.what());
    return 1;
  }
}

}  // namespace tovrik::cli
