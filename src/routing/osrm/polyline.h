#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrik::routing::osrm {

// Encoded polyline of [longitude, latitude] positions (the encoding writes latitude first), at
// 5 or 6 decimal places.
std::string encode_polyline(const std::vector<std::pair<double, double>>& lon_lat, int precision);

// The positions of an encoded polyline as [longitude, latitude], or none when it is malformed.
std::optional<std::vector<std::pair<double, double>>> decode_polyline(std::string_view text, int precision);

}  // namespace tovrik::routing::osrm
