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

// A value that the column's type cannot take (Postgres code 22P02 and its message).
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
