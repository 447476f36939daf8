#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrik::routing::osrm {

// An error answer: `code` is one of the API's codes ("InvalidQuery", "InvalidValue", "NoRoute",
// "NoSegment", "TooBig", ...), the message says what was wrong.
class OsrmError : public std::runtime_error {
 public:
  OsrmError(std::string code, const std::string& message) : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

enum class ServiceKind { Route, Table, Trip, Nearest };

struct Position {
  double lon = 0, lat = 0;
};

// /{service}/v1/{profile}/{coordinates}[.json]?{options}, checked for form and ranges; the
// meaning of each option is the service's business.
struct OsrmRequest {
  ServiceKind service = ServiceKind::Route;
  std::vector<Position> coordinates;
  std::vector<std::pair<std::string, std::string>> options;  // percent-decoded, in query order

  const std::string* option(std::string_view key) const;

  // "true" or "false"; InvalidQuery otherwise.
  bool flag(std::string_view key, bool fallback) const;
  // One element per coordinate, ";"-separated, empty elements allowed; InvalidOptions when the
  // count differs. Empty when the option is absent.
  std::vector<std::string> per_coordinate(std::string_view key) const;
  // "all" (or absent): every coordinate; else ";"-separated indices below the coordinate count.
  std::vector<size_t> indices(std::string_view key) const;
};

// Throws OsrmError (InvalidUrl, InvalidService, InvalidVersion, InvalidQuery, InvalidValue).
OsrmRequest parse_request(std::string_view path, std::string_view query);

// "%xx" decoded; false when an escape is cut short or not hexadecimal.
bool percent_decode(std::string_view in, std::string& out);

// A decimal number of the whole text (no spaces, no hex, finite), or none.
std::optional<double> read_number(std::string_view text);

}  // namespace tovrik::routing::osrm
