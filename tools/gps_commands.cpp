// tovrik-cli nmea-decode [FILE]: the positions the desktop host would send to the pages for a
// stream of NMEA lines, one GpsPosition JSON object per line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/utf8.h"
#include "serial_gps/nmea.h"
#include "tools/cli_commands.h"

namespace tovrik::cli {

namespace {

constexpr const char* kUsage =
    "usage: tovrik-cli nmea-decode [FILE]\n"
    "Reads NMEA 0183 lines from FILE (or standard input, also for \"-\") and prints, for each\n"
    "position the desktop host would emit as \"serial-gps-position\", its JSON object on one\n"
    "line. Like the host's reader, it drops a line that is not valid UTF-8 (line noise), says on\n"
    "standard error how many it dropped, and reads on.\n";

// One handler serves the whole stream, so any state it keeps between lines carries over from line
// to line.
int decode(std::istream& in) {
  serial_gps::NmeaLineHandler handler;
  std::string line;
  size_t dropped = 0;
  while (std::getline(in, line)) {
    if (!is_valid_utf8(line)) {
      ++dropped;
      continue;
    }
    // Only lines that complete a position print anything.
    if (const auto position = handler.handle_line(line)) {
      const std::string text = serial_gps::to_json(*position).dump();
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  if (dropped > 0) std::fprintf(stderr, "tovrik-cli: dropped %zu line(s) that were not valid UTF-8\n", dropped);
  // bad() signals an I/O error; reaching the end of input alone does not set it.
  if (in.bad()) {
    std::fprintf(stderr, "tovrik-cli: read error\n");
    return 1;
  }
  return 0;
}

}  // namespace

int nmea_decode(const Words& args) {
  // More than one word is a usage error with exit 2.
  if (args.size() > 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // No word, or "-", reads standard input.
  if (args.empty() || args[0] == "-") return decode(std::cin);
  std::ifstream file(args[0], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "tovrik-cli: cannot open %s\n", args[0].c_str());
    return 1;
  }
  return decode(file);
}

}  // namespace tovrik::cli
