/*
 * Encodes and decodes the encoded polyline format. Each position is rounded to an integer at 1e5
 * or 1e6 and stored as the difference from the previous one, latitude first; each difference has
 * its sign folded into the low bit and is then written in 5-bit chunks offset by 63 into printable
 * characters. Decoding reverses the steps and gives none for truncated or out-of-range text.
 */
#include "routing/osrm/polyline.h"

#include <cmath>
#include <cstdint>

namespace tovrik::routing::osrm {

namespace {

void encode_value(int64_t v, std::string& out) {
  // Sign folding: 1 becomes 2 and -1 becomes 1, so small magnitudes of either sign need few
  // chunks.
  uint64_t u = v < 0 ? ~(static_cast<uint64_t>(v) << 1) : static_cast<uint64_t>(v) << 1;
  while (u >= 0x20) {
    // 0x20 marks that another chunk follows; adding 63 keeps each character printable, so 0 is
    // written as "?".
    out.push_back(static_cast<char>((0x20 | (u & 0x1f)) + 63));
    u >>= 5;
  }
  out.push_back(static_cast<char>(u + 63));
}

// Any precision other than 6 is treated as 5.
double scale_of(int precision) { return precision == 6 ? 1e6 : 1e5; }

}  // namespace

std::string encode_polyline(const std::vector<std::pair<double, double>>& lon_lat, int precision) {
  const double scale = scale_of(precision);
  std::string out;
  // The first position is written as its difference from zero, that is as its full value.
  int64_t last_lat = 0, last_lon = 0;
  for (const auto& [lon, lat] : lon_lat) {
    const auto la = static_cast<int64_t>(std::llround(lat * scale));
    const auto lo = static_cast<int64_t>(std::llround(lon * scale));
    encode_value(la - last_lat, out);
    encode_value(lo - last_lon, out);
    last_lat = la;
    last_lon = lo;
  }
  return out;
}

std::optional<std::vector<std::pair<double, double>>> decode_polyline(std::string_view text, int precision) {
  const double scale = scale_of(precision);
  std::vector<std::pair<double, double>> out;
  size_t i = 0;
  int64_t lat = 0, lon = 0;
  auto next = [&](int64_t& value) {
    uint64_t result = 0;
    int shift = 0;
    for (;;) {
      // shift stops past 60, so a value takes at most 13 chunks and never shifts past 64 bits.
      if (i >= text.size() || shift > 60) return false;
      const int b = text[i++] - 63;
      if (b < 0 || b > 63) return false;
      result |= static_cast<uint64_t>(b & 0x1f) << shift;
      shift += 5;
      if (b < 0x20) break;
    }
    value += (result & 1) ? ~static_cast<int64_t>(result >> 1) : static_cast<int64_t>(result >> 1);
    return true;
  };
  while (i < text.size()) {
    // A latitude without its longitude makes the whole text malformed.
    if (!next(lat) || !next(lon)) return std::nullopt;
    out.emplace_back(static_cast<double>(lon) / scale, static_cast<double>(lat) / scale);
  }
  return out;
}

}  // namespace tovrik::routing::osrm
