/*
 * Reads typed values from a command's JSON argument object. Every missing or wrongly typed key
 * becomes a CommandError that names the command and the key. The constructor accepts an object, or
 * null for no arguments. Each getter looks the key up, checks its JSON type, and the integer
 * getters go through whole_number to reject fractions and out-of-range values.
 */
#include "bridge/args.h"

#include <cmath>
#include <limits>

#include "core/command_error.h"

namespace tovrik::bridge {

namespace {

// A shared empty object stands in for null arguments, so every lookup simply finds nothing.
const nlohmann::json& empty_object() {
  static const nlohmann::json empty = nlohmann::json::object();
  return empty;
}

// A JSON number that is a whole number within [lo, hi], as that integer.
std::optional<int64_t> whole_number(const nlohmann::json& value, int64_t lo, int64_t hi) {
  // Unsigned JSON numbers are checked only against hi. Both callers pass a lo of zero or less, so
  // no unsigned value can be below it.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(hi)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return v;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // A float counts when it is finite and integral: 3.0 gives 3, while 3.5, NaN and infinity are
    // rejected.
    if (!std::isfinite(v) || std::trunc(v) != v) return std::nullopt;
    // 4294967295 is exact as a double, so 4294967295.0 passes for u32 and 4294967296.0 fails.
    if (v < static_cast<double>(lo) || v > static_cast<double>(hi)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

Args::Args(std::string_view command, const nlohmann::json& args)
    : command_(command), args_(args.is_object() ? args : empty_object()) {
  // null and any object are accepted. Arrays, strings, numbers and booleans throw.
  if (!args.is_object() && !args.is_null()) {
    throw CommandError("invalid args for command " + command_ + ": arguments must be an object");
  }
}

const nlohmann::json& Args::require(const char* key) const {
  const auto it = args_.find(key);
  if (it == args_.end()) {
    throw CommandError("invalid args for command " + command_ + ": missing required key " + key);
  }
  return *it;
}

void Args::wrong_type(const char* key, const char* expected) const {
  throw CommandError("invalid args for command " + command_ + ": key " + key + " must be " +
                     expected);
}

std::string Args::text(const char* key) const {
  const auto& value = require(key);
  if (!value.is_string()) wrong_type(key, "a string");
  return value.get<std::string>();
}

uint32_t Args::u32(const char* key) const {
  const auto v = whole_number(require(key), 0, std::numeric_limits<uint32_t>::max());
  if (!v) wrong_type(key, "a whole number from 0 to 4294967295");
  return static_cast<uint32_t>(*v);
}

int32_t Args::i32(const char* key) const {
  const auto v = whole_number(require(key), std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max());
  if (!v) wrong_type(key, "a whole number from -2147483648 to 2147483647");
  return static_cast<int32_t>(*v);
}

double Args::number(const char* key) const {
  const auto& value = require(key);
  // Any JSON number counts, integer or not, and integers are converted to double.
  if (!value.is_number()) wrong_type(key, "a number");
  return value.get<double>();
}

std::optional<double> Args::optional_number(const char* key) const {
  const auto it = args_.find(key);
  // A missing key and an explicit null both give nothing. Any other value that is not a number
  // throws.
  if (it == args_.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) wrong_type(key, "a number or null");
  return it->get<double>();
}

}  // namespace tovrik::bridge
