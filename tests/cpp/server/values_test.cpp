/*
 * Tests for turning JSON request values into SQL values by column type. to_sql_value stores a
 * timestamp as UTC text with six fractional digits and "+00:00", and wire_timestamp prints that
 * stored form back. Integers and booleans become int64 (booleans as 1 or 0), a UUID is lowercased,
 * and text arrays and JSONB become compact JSON text. JSON null becomes nullptr. Input a type
 * cannot take throws ValueError.
 */
#include "server/db/values.h"

#include <gtest/gtest.h>

namespace tovrik::server::db {
namespace {

using nlohmann::json;

TEST(Timestamps, ParseToOneStoredFormAndPrintAsPostgres) {
  struct Case {
    const char* in;
    const char* stored;
    const char* wire;
  };
  // "12:30:00+02:30" shifts to 10:00 UTC. A seventh fraction digit is cut, so "1234567" becomes
  // "123456". A bare date becomes midnight UTC. "2024-02-29T23:59:59-01:00" gains an hour and
  // crosses into March. On the wire, trailing fraction zeros drop (".123000" becomes ".123"), and
  // an all-zero fraction disappears.
  const Case cases[] = {
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:00:00.000000+00:00", "2026-03-01T10:00:00+00:00"},
      {"2026-03-01T10:00:00.123Z", "2026-03-01T10:00:00.123000+00:00", "2026-03-01T10:00:00.123+00:00"},
      {"2026-03-01T12:30:00+02:30", "2026-03-01T10:00:00.000000+00:00", "2026-03-01T10:00:00+00:00"},
      {"2026-03-01 10:00:00.1234567", "2026-03-01T10:00:00.123456+00:00", "2026-03-01T10:00:00.123456+00:00"},
      {"2026-03-01", "2026-03-01T00:00:00.000000+00:00", "2026-03-01T00:00:00+00:00"},
      {"2024-02-29T23:59:59-01:00", "2024-03-01T00:59:59.000000+00:00", "2024-03-01T00:59:59+00:00"},
  };
  for (const auto& c : cases) {
    const SqlValue v = to_sql_value(ColumnType::Timestamptz, json(c.in));
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << c.in;
    EXPECT_EQ(std::get<std::string>(v), c.stored) << c.in;
    EXPECT_EQ(wire_timestamp(c.stored), c.wire) << c.in;
  }
  // Refused: a day past the month's end, month 13, a word, hour 25, trailing text, and an hour
  // with no minutes.
  for (const char* bad : {"2026-02-30", "2026-13-01T00:00:00Z", "yesterday", "2026-03-01T25:00:00Z",
                          "2026-03-01T10:00:00Zjunk", "2026-03-01T10"}) {
    EXPECT_THROW(to_sql_value(ColumnType::Timestamptz, json(bad)), ValueError) << bad;
  }
}

TEST(Values, TypesAcceptWhatPostgresAcceptsAndRefuseTheRest) {
  EXPECT_EQ(std::get<int64_t>(to_sql_value(ColumnType::Integer, json(7))), 7);
  // An integer column takes a JSON number or a numeric string. A boolean column takes true or
  // "false".
  EXPECT_EQ(std::get<int64_t>(to_sql_value(ColumnType::Integer, json("42"))), 42);
  EXPECT_EQ(std::get<int64_t>(to_sql_value(ColumnType::Boolean, json(true))), 1);
  EXPECT_EQ(std::get<int64_t>(to_sql_value(ColumnType::Boolean, json("false"))), 0);
  EXPECT_EQ(std::get<std::string>(to_sql_value(ColumnType::Uuid, json("AAAAAAAA-bbbb-4ccc-8ddd-eeeeeeeeeeee"))),
            "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(std::get<std::string>(to_sql_value(ColumnType::TextArray, json::array({"Mon", "Thu"}))), R"(["Mon","Thu"])");
  EXPECT_EQ(std::get<std::string>(to_sql_value(ColumnType::Jsonb, json{{"west", 7.4}})), R"({"west":7.4})");
  // text_to_sql_value reads a Postgres array literal, so "{Mon,Tue}" becomes the JSON text
  // ["Mon","Tue"].
  EXPECT_EQ(std::get<std::string>(text_to_sql_value(ColumnType::TextArray, "{Mon,Tue}")), R"(["Mon","Tue"])");
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(to_sql_value(ColumnType::Integer, json(nullptr))));
  // Refused: a fraction with trailing text or a boolean for an integer, "maybe", a non-UUID string
  // (including one carrying SQL), a date without zero padding, a word for a double, and a plain
  // string for a text array.
  const std::pair<ColumnType, json> bad[] = {
      {ColumnType::Integer, json("1.5x")}, {ColumnType::Integer, json(true)}, {ColumnType::Boolean, json("maybe")},
      {ColumnType::Uuid, json("1")}, {ColumnType::Uuid, json("x'; DROP TABLE t; --")}, {ColumnType::Date, json("2026-1-5")},
      {ColumnType::Double, json("abc")}, {ColumnType::TextArray, json("Mon")},
  };
  for (const auto& [type, value] : bad) {
    EXPECT_THROW(to_sql_value(type, value), ValueError) << value.dump();
  }
}

}  // namespace
}  // namespace tovrik::server::db
