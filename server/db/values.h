#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/db/connection.h"

namespace tovrik::server::db {

// The wire type of a column, read from its declared SQL type.
enum class ColumnType { Uuid, Text, Integer, Double, Boolean, Timestamptz, Date, Jsonb, TextArray };

ColumnType column_type_from_declared(std::string_view declared);
// Postgres' name of the type, as it appears in error texts.
const char* postgres_type_name(ColumnType type);

// A value that the column's type cannot take: the Postgres code (22P02 bad syntax, 22003 out of
// range, 22021 not UTF-8) and its message.
class ValueError : public std::runtime_error {
 public:
  explicit ValueError(const std::string& message, std::string code = "22P02")
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// JSON nested deeper than this is refused before it is parsed: printing or freeing a value
// recurses once per level.
constexpr int kMaxJsonDepth = 64;
bool json_too_deep(std::string_view text, int max_depth = kMaxJsonDepth);
// Parses request JSON; a discarded value when it is malformed or nested too deeply.
nlohmann::json parse_json_input(std::string_view text);

// JSON from a request body or a filter text, to the stored SQL value. Throws ValueError.
SqlValue to_sql_value(ColumnType type, const nlohmann::json& value);
SqlValue text_to_sql_value(ColumnType type, const std::string& text);

// Appends the stored SQL value as JSON to `out`.
void append_json_value(std::string& out, ColumnType type, const Statement& stmt, int column);

// Times: parse ISO-8601 (date, date-time, optional fraction, Z or offset) to microseconds
// since the epoch; format the fixed-width storage form and the wire form (as Postgres prints
// timestamptz in JSON: fraction without trailing zeros, "+00:00").
std::optional<int64_t> parse_timestamp(std::string_view text);
std::string format_storage_timestamp(int64_t micros);
std::string wire_timestamp(std::string_view stored);

bool is_uuid_text(std::string_view text);

}  // namespace tovrik::server::db
