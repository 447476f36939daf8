// libFuzzer target for the NMEA line handling: any bytes, split into lines as the reader splits
// the serial stream, go through one handler (so GGA state carries over between lines), and
// every piece is also given to the checksum and coordinate routines alone.
//
// Build and run: scripts/fuzz-nmea [--seconds N]   (clang with -fsanitize=fuzzer)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serial_gps/nmea.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_position(const tovrik::serial_gps::GpsPosition& p) {
  check(std::isfinite(p.lat) && std::isfinite(p.lon) && std::isfinite(p.accuracy));
  if (p.speed_mps) check(std::isfinite(*p.speed_mps));
  if (p.heading) check(std::isfinite(*p.heading));
  check(p.accuracy == (p.hdop ? 4.0 * *p.hdop : 10.0));
  // The wire form never fails and holds no nulls where a number is required.
  const auto j = tovrik::serial_gps::to_json(p);
  check(j.size() == 9 && j["lat"].is_number() && j["lon"].is_number() &&
        j["accuracy"].is_number());
  (void)j.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tovrik::serial_gps::NmeaLineHandler handler;
  size_t start = 0;
  while (start <= input.size()) {
    const size_t nl = input.find('\n', start);
    const size_t end = nl == std::string_view::npos ? input.size() : nl + 1;
    const std::string_view line = input.substr(start, end - start);

    if (const auto p = handler.handle_line(line)) {
      check_position(*p);
      const auto trimmed = tovrik::serial_gps::trim_white_space(line);
      check(!trimmed.empty() && trimmed.front() == '$');
      check(tovrik::serial_gps::verify_checksum(trimmed));
    }
    (void)tovrik::serial_gps::verify_checksum(line);
    const size_t comma = line.find(',');
    if (comma != std::string_view::npos) {
      const auto d = tovrik::serial_gps::nmea_to_decimal(line.substr(0, comma),
                                                         line.substr(comma + 1));
      if (d) check(std::isfinite(*d));
    }
    if (nl == std::string_view::npos) break;
    start = end;
  }
  return 0;
}
