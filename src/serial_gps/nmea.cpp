/*
 * Turns NMEA text lines into GPS positions. handle_line trims the line, requires a leading '$' and
 * a matching checksum, splits the part before '*' at commas and looks at the last three characters
 * of the sentence identifier. A GGA sentence only replaces the stored fix quality, satellites,
 * HDOP and altitude. An RMC sentence with status A yields a position that copies those stored
 * values, so they come from the last GGA, or are absent before any GGA has arrived.
 */
#include "serial_gps/nmea.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace tovrik::serial_gps {

namespace {

// Length of the white-space character that ends `text`, or 0.
size_t trailing_space_length(std::string_view t) {
  const size_t n = t.size();
  if (n == 0) return 0;
  // b(1) is the last byte and b(2) the one before it. A multi-byte space counts only when all its
  // bytes end the text, so a stray byte stops the trim.
  const auto b = [&](size_t from_end) { return static_cast<unsigned char>(t[n - from_end]); };
  const unsigned char last = b(1);
  if (last == ' ' || (last >= 0x09 && last <= 0x0D)) return 1;
  if (n >= 2 && b(2) == 0xC2 && (last == 0x85 || last == 0xA0)) return 2;  // NEL, NBSP
  if (n >= 3) {
    const unsigned char b0 = b(3), b1 = b(2);
    if (b0 == 0xE1 && b1 == 0x9A && last == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 &&
        (last <= 0x8A || last == 0xA8 || last == 0xA9 || last == 0xAF) && last >= 0x80) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && last == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && last == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the white-space character that begins `text`, or 0.
size_t leading_space_length(std::string_view t) {
  const size_t n = t.size();
  if (n == 0) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char first = b(0);
  if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
  if (n >= 2 && first == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (n >= 3) {
    const unsigned char b1 = b(1), b2 = b(2);
    if (first == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
    if (first == 0xE2 && b1 == 0x80 && b2 >= 0x80 &&
        (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;
    }
    if (first == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
    if (first == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  }
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned 8-bit hexadecimal number with an optional leading "+"; unreadable text is 0.
unsigned parse_checksum_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  unsigned value = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return 0;
    value = value * 16 + static_cast<unsigned>(d);
    // The limit is checked after each digit: "1FF" reaches 0x1FF on its third digit and reads as
    // 0, as does any unreadable text.
    if (value > 0xFF) return 0;
  }
  return value;
}

// The fields of a sentence: the first kKept are kept, all are counted.
struct Fields {
  // Ten entries are enough for f[9], the highest field handle_line reads. Later fields are only
  // counted, and entries never set stay empty views.
  static constexpr size_t kKept = 10;
  std::array<std::string_view, kKept> view{};
  size_t count = 0;

  std::string_view operator[](size_t i) const { return view[i]; }
};

Fields split_fields(std::string_view body) {
  Fields f;
  size_t start = 0;
  while (true) {
    const size_t comma = body.find(',', start);
    // Adjacent commas give an empty field and a trailing comma gives a final empty one: "a,,b" has
    // three fields, and text without commas has one.
    const std::string_view field =
        body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (f.count < Fields::kKept) f.view[f.count] = field;
    ++f.count;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return f;
}

bool has_type(std::string_view identifier, std::string_view type) {
  // The identifier keeps its '$', so only its last three characters are compared; $GPGGA and
  // $GNGGA both match GGA.
  return identifier.size() >= 3 && identifier.substr(identifier.size() - 3) == type;
}

}  // namespace

nlohmann::ordered_json to_json(const GpsPosition& p) {
  // Absent optionals become JSON null, so every key is present in the object.
  const auto opt = [](const auto& value) -> nlohmann::ordered_json {
    if (value) return *value;
    return nullptr;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["lat"] = p.lat;
  j["lon"] = p.lon;
  j["speed_mps"] = opt(p.speed_mps);
  j["heading"] = opt(p.heading);
  j["accuracy"] = p.accuracy;
  j["altitude"] = opt(p.altitude);
  j["sats"] = opt(p.sats);
  j["hdop"] = opt(p.hdop);
  j["fix_quality"] = opt(p.fix_quality);
  return j;
}

// Removes one character per pass until none matches, first from the front and then from the back.
std::string_view trim_white_space(std::string_view text) {
  while (const size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (const size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars does not accept a leading '+', so one is removed here, and a second sign after it
    // is refused: "+-1" reads as nothing.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // Only digits, signs, a point and an exponent: keeps "inf", "nan" and hexadecimal out.
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' ||
                    c == 'E';
    if (!ok) return std::nullopt;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // ptr != end refuses partial reads such as "1.2.3"; an out-of-range value returns an error code
  // and also reads as nothing.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<uint32_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  // A digit must follow the optional '+'. A value above 4294967295 fails in from_chars and reads
  // as nothing.
  if (text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool verify_checksum(std::string_view line) {
  const size_t star = line.find('*');
  if (star == std::string_view::npos) return true;
  unsigned sum = 0;
  // The XOR starts after the '$'. Example: "$A*41" sums the single byte 'A', 0x41, and the text
  // "41" reads as 0x41, so the line passes.
  for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
  return sum == parse_checksum_text(trim_white_space(line.substr(star + 1)));
}

std::optional<double> nmea_to_decimal(std::string_view value, std::string_view hemisphere) {
  if (value.empty() || hemisphere.empty()) return std::nullopt;
  const size_t p = value.find('.');
  // The two digits before the point are minutes and everything before them is degrees: "4807.038"
  // gives 48 + 7.038 / 60 = 48.1173. With p below 3 no degree digit would remain.
  if (p == std::string_view::npos || p < 3) return std::nullopt;
  const auto degrees = parse_decimal(value.substr(0, p - 2));
  const auto minutes = parse_decimal(value.substr(p - 2));
  if (!degrees || !minutes) return std::nullopt;
  const double result = *degrees + *minutes / 60.0;
  if (!std::isfinite(result)) return std::nullopt;
  // Any hemisphere text other than exactly "S" or "W" leaves the value positive.
  return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

std::optional<GpsPosition> NmeaLineHandler::handle_line(std::string_view raw) {
  const std::string_view line = trim_white_space(raw);
  if (line.empty() || line.front() != '$' || !verify_checksum(line)) return std::nullopt;

  // Without a '*', find returns npos and the whole line is split.
  const Fields f = split_fields(line.substr(0, line.find('*')));
  const std::string_view id = f[0];

  // In GGA, fields 6 to 9 are fix quality, satellites, HDOP and altitude, the same order in which
  // GgaValues is initialised below.
  if (has_type(id, "GGA") && f.count >= 10) {
    auto hdop = parse_decimal(f[8]);
    // An HDOP so large that 4 x HDOP has no double value cannot give an accuracy.
    if (hdop && !std::isfinite(kAccuracyPerHdop * *hdop)) hdop.reset();
    gga_ = {parse_unsigned(f[6]), parse_unsigned(f[7]), hdop, parse_decimal(f[9])};
    // A GGA never produces a position by itself.
    return std::nullopt;
  }
  // Fields 3 to 8 are latitude, its hemisphere, longitude, its hemisphere, speed in knots and
  // course. Sentences whose status is not "A" are skipped.
  if (has_type(id, "RMC") && f.count >= 9 && f[2] == "A") {
    const auto lat = nmea_to_decimal(f[3], f[4]);
    const auto lon = nmea_to_decimal(f[5], f[6]);
    if (!lat || !lon) return std::nullopt;
    GpsPosition p;
    p.lat = *lat;
    p.lon = *lon;
    // 22.4 knots becomes 22.4 x 0.514444 = 11.52 m/s.
    if (const auto knots = parse_decimal(f[7])) p.speed_mps = *knots * kKnotsToMps;
    p.heading = parse_decimal(f[8]);
    // An HDOP of 0.9 gives 3.6 m; with no stored HDOP the 10 m default applies.
    p.accuracy = gga_.hdop ? kAccuracyPerHdop * *gga_.hdop : kDefaultAccuracyM;
    p.altitude = gga_.altitude;
    p.sats = gga_.sats;
    p.hdop = gga_.hdop;
    p.fix_quality = gga_.fix_quality;
    return p;
  }
  return std::nullopt;
}

}  // namespace tovrik::serial_gps
