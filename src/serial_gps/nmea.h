#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// NMEA 0183 line handling for the serial GPS reader: pure functions of text, no I/O, no logging,
// no threads, so they are unit tested and fuzzed alone (tests/cpp/serial_gps, fuzz/).
namespace tovrik::serial_gps {

// Knots to metres per second, as the receivers' RMC speed is converted.
inline constexpr double kKnotsToMps = 0.514444;
// Accuracy in metres when no HDOP is known; otherwise 4 x HDOP.
inline constexpr double kDefaultAccuracyM = 10.0;
inline constexpr double kAccuracyPerHdop = 4.0;

// One position sent to the pages as "serial-gps-position".
struct GpsPosition {
  double lat = 0;                        // decimal degrees, south negative
  double lon = 0;                        // decimal degrees, west negative
  std::optional<double> speed_mps;       // RMC knots x 0.514444
  std::optional<double> heading;         // RMC course over ground, degrees as sent
  double accuracy = kDefaultAccuracyM;   // 4 x HDOP when known, else 10
  std::optional<double> altitude;        // last GGA
  std::optional<uint32_t> sats;          // last GGA
  std::optional<double> hdop;            // last GGA
  std::optional<uint32_t> fix_quality;   // last GGA

  bool operator==(const GpsPosition&) const = default;
};

// The GpsPosition object with its keys in wire order: lat, lon, speed_mps, heading, accuracy,
// altitude, sats, hdop, fix_quality. Absent values are null.
nlohmann::ordered_json to_json(const GpsPosition& position);

// The values of the last GGA sentence. A GGA replaces all four at once.
struct GgaValues {
  std::optional<uint32_t> fix_quality;
  std::optional<uint32_t> sats;
  std::optional<double> hdop;
  std::optional<double> altitude;

  bool operator==(const GgaValues&) const = default;
};

// White space as Unicode defines it (ASCII blanks and control spaces, NEL, NBSP and the other
// space characters), cut from both ends. Bytes that are not UTF-8 are never cut.
std::string_view trim_white_space(std::string_view text);

// A decimal number written in full ("4807.038", "-1.5", "+2", "1e3"). Empty text, trailing
// characters, "inf", "nan" and values out of double's range read as nothing.
std::optional<double> parse_decimal(std::string_view text);
// An unsigned decimal integer ("08", "+3") that fits in 32 bits, else nothing.
std::optional<uint32_t> parse_unsigned(std::string_view text);

// The checksum test of a line that begins with "$": a line without "*" passes; otherwise the XOR
// of the bytes between the first character and the first "*" must equal the text after the "*"
// (white space trimmed) read as an 8-bit hexadecimal number, with unreadable text counting as 0.
bool verify_checksum(std::string_view line);

// "ddmm.mmmm"/"dddmm.mmmm" and a hemisphere letter to decimal degrees; "S" and "W" (upper case
// only) are negative. Nothing when either is empty, the value has no ".", the "." stands before
// position 3, or the degrees or minutes do not read as numbers.
std::optional<double> nmea_to_decimal(std::string_view value, std::string_view hemisphere);

// The state of one reader session's line handling: the last GGA values.
//
// Sample sentences:
//   $GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*..  (fix, sats, HDOP, altitude)
//   $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A  (position, speed, course)
class NmeaLineHandler {
 public:
  // Handles one line as read from the port (line ending included or not). Returns the position
  // to emit for an accepted RMC sentence; a GGA sentence updates the last GGA values; every other
  // line is ignored.
  std::optional<GpsPosition> handle_line(std::string_view line);

  const GgaValues& last_gga() const { return gga_; }

 private:
  GgaValues gga_;
};

}  // namespace tovrik::serial_gps
