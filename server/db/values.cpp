/*
 * Converts values between JSON input, SQLite storage and JSON output for each column type, raising
 * Postgres-style errors with SQLSTATE codes for bad input. On the way in, to_sql_value checks and
 * normalizes: UUIDs are lowercased, timestamps are parsed to microseconds since the Unix epoch and
 * stored in one fixed UTC text form, booleans become 0 or 1, and JSON and arrays become compact
 * JSON text. text_to_sql_value does the same for plain text. On the way out, append_json_value
 * picks its output from both the declared type and the storage class SQLite reports, so values
 * stored under another type still come out as valid JSON.
 */
#include "server/db/values.h"

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/utf8.h"

namespace tovrik::server::db {

namespace {

using nlohmann::json;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void invalid(ColumnType type, const std::string& text) {
  throw ValueError(std::string("invalid input syntax for type ") + postgres_type_name(type) +
                   ": \"" + text + "\"");
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last; for 1970-01-01 this gives era 4, year-of-era
  // 369 and day-of-era 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // The inverse of days_from_civil: adding 719468 counts days from 0000-03-01, and the -146096
  // makes era division round down for negative day counts.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February of the following year,
  // which is why the year is then incremented.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly count ASCII digits; on failure pos and out are left as they were, so callers can
// probe for optional fields.
bool read_digits(std::string_view s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  out = v;
  return true;
}

// Gregorian leap rule; years below 1 are rejected.
bool valid_date(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string number_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

[[noreturn]] void out_of_range(const std::string& text) {
  throw ValueError("value \"" + text + "\" is out of range for type bigint", "22003");
}

void require_utf8(const std::string& text) {
  if (!tovrik::is_valid_utf8(text)) throw ValueError("invalid byte sequence for encoding \"UTF8\"", "22021");
}

}  // namespace

// Scans the raw text without parsing and counts brackets outside strings; inside a string a
// backslash skips the next character, so an escaped quote does not end it. It returns true as soon
// as nesting passes max_depth, before the parser would recurse that deep.
bool json_too_deep(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

json parse_json_input(std::string_view text) {
  // Deep input gives a discarded value, the same result json::parse gives for malformed text with
  // exceptions off, so callers test one condition for both.
  if (json_too_deep(text)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

// Matches the whole lowercased declared type; anything else, such as 'varchar(10)' or an empty
// type, becomes Text.
ColumnType column_type_from_declared(std::string_view declared) {
  const std::string t = lower(declared);
  if (t == "uuid") return ColumnType::Uuid;
  if (t == "integer" || t == "int" || t == "bigint") return ColumnType::Integer;
  if (t == "double" || t == "real" || t == "float") return ColumnType::Double;
  if (t == "boolean" || t == "bool") return ColumnType::Boolean;
  if (t == "timestamptz") return ColumnType::Timestamptz;
  if (t == "date") return ColumnType::Date;
  if (t == "jsonb" || t == "json") return ColumnType::Jsonb;
  if (t == "text_array") return ColumnType::TextArray;
  return ColumnType::Text;
}

const char* postgres_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Uuid: return "uuid";
    case ColumnType::Integer: return "integer";
    case ColumnType::Double: return "double precision";
    case ColumnType::Boolean: return "boolean";
    case ColumnType::Timestamptz: return "timestamp with time zone";
    case ColumnType::Date: return "date";
    case ColumnType::Jsonb: return "json";
    case ColumnType::TextArray: return "text[]";
    case ColumnType::Text: break;
  }
  return "text";
}

// Accepts only the hyphenated 8-4-4-4-12 layout of hex digits in either case, so braces or a
// missing hyphen fail.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// Accepts a date alone, read as midnight UTC, or a date, then 'T', 't' or a space, then HH:MM with
// optional :SS and fraction, then an optional Z or ±HH[:MM] offset. A missing zone means UTC.
std::optional<int64_t> parse_timestamp(std::string_view s) {
  size_t pos = 0;
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!read_digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' ||
      !read_digits(s, pos, 2, mo) || pos >= s.size() || s[pos++] != '-' ||
      !read_digits(s, pos, 2, d) || !valid_date(y, mo, d)) {
    return std::nullopt;
  }
  int64_t micros = 0;
  int64_t offset_seconds = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' ||
        !read_digits(s, pos, 2, mi)) {
      return std::nullopt;
    }
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!read_digits(s, pos, 2, sec)) return std::nullopt;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        // Fraction digits past the sixth are read but dropped, not rounded: '.1234567' gives
        // 123456 microseconds.
        int64_t scale = 100000;
        size_t digits = 0;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
          if (scale > 0) micros += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
          ++digits;
        }
        if (digits == 0) return std::nullopt;
      }
    }
    // 24:00:00 is accepted and lands on the next day's midnight; seconds of 60 likewise roll into
    // the next minute.
    if (h > 24 || mi > 59 || sec > 60 || (h == 24 && (mi != 0 || sec != 0 || micros != 0))) {
      return std::nullopt;
    }
    if (pos < s.size()) {
      const char c = s[pos];
      if ((c == 'Z' || c == 'z') && pos + 1 == s.size()) {
        ++pos;
      } else if (c == '+' || c == '-') {
        ++pos;
        int oh, om = 0;
        if (!read_digits(s, pos, 2, oh)) return std::nullopt;
        if (pos < s.size() && s[pos] == ':') ++pos;
        if (pos < s.size() && !read_digits(s, pos, 2, om)) return std::nullopt;
        if (oh > 15 || om > 59) return std::nullopt;
        // The offset is subtracted to reach UTC: 10:00+02:00 becomes 08:00 UTC.
        offset_seconds = (c == '+' ? 1 : -1) * (oh * 3600 + om * 60);
      } else {
        return std::nullopt;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  const int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  const int64_t seconds = days * 86400 + h * 3600 + mi * 60 + sec - offset_seconds;
  return seconds * 1000000 + micros;
}

std::string format_storage_timestamp(int64_t micros) {
  // C++ division truncates toward zero, so a negative remainder borrows from the next unit: -1
  // microsecond becomes second -1 with fraction 999999, which prints as
  // 1969-12-31T23:59:59.999999+00:00.
  int64_t seconds = micros / 1000000;
  int64_t frac = micros % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --seconds;
  }
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char out[96];
  // Always six fraction digits and +00:00, so a four-digit year gives 32 characters, the length
  // wire_timestamp checks for.
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lld+00:00",
                static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                static_cast<long long>((rem / 60) % 60), static_cast<long long>(rem % 60),
                static_cast<long long>(frac));
  return out;
}

std::string wire_timestamp(std::string_view stored) {
  // Stored form: YYYY-MM-DDTHH:MM:SS.ffffff+00:00; anything else (an old database) is
  // passed through as it is.
  if (stored.size() != 32 || stored[19] != '.') return std::string(stored);
  // Trailing zeros are dropped, and the dot too when all six are zero: ...12.500000+00:00 becomes
  // ...12.5+00:00.
  std::string frac(stored.substr(20, 6));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string out(stored.substr(0, 19));
  if (!frac.empty()) out += "." + frac;
  out += "+00:00";
  return out;
}

SqlValue text_to_sql_value(ColumnType type, const std::string& text) {
  switch (type) {
    case ColumnType::Jsonb: {
      // The text is parsed and dumped again, so stored JSON is compact; bare text like abc is
      // rejected, not stored as a string.
      json parsed = parse_json_input(text);
      if (parsed.is_discarded()) invalid(type, text);
      return parsed.dump();
    }
    case ColumnType::TextArray: {
      // Postgres array literal {a,b} or a JSON array.
      require_utf8(text);
      json parsed = parse_json_input(text);
      if (parsed.is_array()) return to_sql_value(type, parsed);
      // The brace form splits on every comma with no quoting or trimming: '{a, b}' gives ["a","
      // b"] and '{}' gives an empty array.
      if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        json list = json::array();
        std::string item;
        const std::string inner = text.substr(1, text.size() - 2);
        if (!inner.empty()) {
          for (char c : inner) {
            if (c == ',') {
              list.push_back(item);
              item.clear();
            } else {
              item += c;
            }
          }
          list.push_back(item);
        }
        return list.dump();
      }
      invalid(type, text);
    }
    default:
      // Other types take the text as a JSON string, so '42' for an Integer column goes through the
      // string branch of to_sql_value.
      return to_sql_value(type, json(text));
  }
}

SqlValue to_sql_value(ColumnType type, const json& value) {
  // JSON null becomes SQL NULL for every type, Jsonb included.
  if (value.is_null()) return nullptr;
  switch (type) {
    case ColumnType::Text:
      if (value.is_string()) return value.get<std::string>();
      return value.dump();
    case ColumnType::Uuid: {
      if (!value.is_string() || !is_uuid_text(value.get<std::string>())) invalid(type, number_text(value));
      return lower(value.get<std::string>());
    }
    case ColumnType::Integer: {
      // Unsigned values above INT64_MAX are caught before get<int64_t> could wrap them, and fail
      // with SQLSTATE 22003.
      if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
        out_of_range(value.dump());
      }
      if (value.is_number_integer()) return value.get<int64_t>();
      if (value.is_number_float()) {
        const double d = value.get<double>();
        // Whole floats such as 3.0 convert exactly below about 9.2e18 in magnitude; fractional
        // ones below 2.1e9 are rounded half away from zero, so 2.5 becomes 3.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
        if (std::isfinite(d) && std::fabs(d) < 2.1e9) return static_cast<int64_t>(std::llround(d));
        invalid(type, value.dump());
      }
      if (value.is_string()) {
        const std::string s = value.get<std::string>();
        int64_t out = 0;
        const char* b = s.data();
        const char* e = s.data() + s.size();
        // from_chars does not take a leading '+', so it is skipped first; a lone '+' then leaves b
        // == e and fails. Spaces are not skipped, so ' 42' is invalid.
        if (b != e && *b == '+') ++b;
        auto [p, ec] = std::from_chars(b, e, out);
        if (ec == std::errc() && p == e && b != e) return out;
        // A digit string too large for int64 reports out of range, not invalid syntax.
        if (ec == std::errc::result_out_of_range && p == e) out_of_range(s);
      }
      invalid(type, number_text(value));
    }
    case ColumnType::Double: {
      if (value.is_number()) return value.get<double>();
      if (value.is_string()) {
        const std::string s = value.get<std::string>();
        double out = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return out;
      }
      invalid(type, number_text(value));
    }
    case ColumnType::Boolean: {
      if (value.is_boolean()) return int64_t{value.get<bool>() ? 1 : 0};
      if (value.is_string()) {
        const std::string s = lower(value.get<std::string>());
        // Words are matched case-insensitively after lower(), so 'TRUE' and 'Off' are accepted.
        if (s == "true" || s == "t" || s == "yes" || s == "on" || s == "1") return int64_t{1};
        if (s == "false" || s == "f" || s == "no" || s == "off" || s == "0") return int64_t{0};
      }
      invalid(type, number_text(value));
    }
    case ColumnType::Timestamptz: {
      if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (auto micros = parse_timestamp(s)) return format_storage_timestamp(*micros);
      }
      invalid(type, number_text(value));
    }
    case ColumnType::Date: {
      if (value.is_string()) {
        const std::string s = value.get<std::string>();
        size_t pos = 0;
        int y, m, d;
        // Requires exactly YYYY-MM-DD with a real calendar date; the fixed length means the
        // accepted string is returned unchanged.
        if (s.size() == 10 && read_digits(s, pos, 4, y) && s[pos++] == '-' &&
            read_digits(s, pos, 2, m) && s[pos++] == '-' && read_digits(s, pos, 2, d) &&
            valid_date(y, m, d)) {
          return s;
        }
      }
      invalid(type, number_text(value));
    }
    case ColumnType::Jsonb:
      return value.dump();
    case ColumnType::TextArray: {
      if (!value.is_array()) invalid(type, number_text(value));
      json list = json::array();
      for (const auto& item : value) {
        if (item.is_null()) {
          list.push_back(nullptr);
        } else {
          // Non-string elements keep their JSON text, so [1,true] is stored as ["1","true"]; null
          // elements stay null.
          list.push_back(item.is_string() ? item.get<std::string>() : item.dump());
        }
      }
      return list.dump();
    }
  }
  return nullptr;
}

// Appends one column of the current row as JSON text; SQL NULL prints null whatever the declared
// type.
void append_json_value(std::string& out, ColumnType type, const Statement& stmt, int column) {
  const int sql_type = stmt.column_type(column);
  if (sql_type == SQLITE_NULL) {
    out += "null";
    return;
  }
  switch (type) {
    case ColumnType::Boolean:
      if (sql_type == SQLITE_INTEGER || sql_type == SQLITE_FLOAT) {
        // Any nonzero number prints true, so both 2 and 0.5 do.
        out += stmt.double_at(column) != 0 ? "true" : "false";
        return;
      }
      break;
    case ColumnType::Integer:
      if (sql_type == SQLITE_INTEGER) {
        out += std::to_string(stmt.int_at(column));
        return;
      }
      if (sql_type == SQLITE_FLOAT) {
        out += json(stmt.double_at(column)).dump();
        return;
      }
      break;
    case ColumnType::Double:
      if (sql_type == SQLITE_INTEGER || sql_type == SQLITE_FLOAT) {
        const double d = stmt.double_at(column);
        // JSON has no NaN or infinity, so those print null.
        out += std::isfinite(d) ? json(d).dump() : "null";
        return;
      }
      break;
    case ColumnType::Jsonb:
    case ColumnType::TextArray:
      if (sql_type == SQLITE_INTEGER) {
        out += std::to_string(stmt.int_at(column));
        return;
      }
      if (sql_type == SQLITE_FLOAT) {
        out += json(stmt.double_at(column)).dump();
        return;
      } else {
        const std::string text = stmt.text_at(column);
        // Stored text that parses as JSON is copied as it is; otherwise it is quoted as a string,
        // with invalid UTF-8 replaced instead of throwing.
        if (json::accept(text)) {
          out += text;
        } else {
          out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
        }
        return;
      }
    case ColumnType::Timestamptz:
      // wire_timestamp trims trailing fraction zeros from the stored form before it is quoted.
      out += json(wire_timestamp(stmt.text_at(column))).dump(-1, ' ', false, json::error_handler_t::replace);
      return;
    default:
      break;
  }
  // Reached by Text, Uuid and Date, and by any value whose storage class does not match its type.
  // Numbers print as JSON strings here, so integer 7 in a text column gives "7".
  if (sql_type == SQLITE_INTEGER) {
    out += json(std::to_string(stmt.int_at(column))).dump();
  } else if (sql_type == SQLITE_FLOAT) {
    out += json(json(stmt.double_at(column)).dump()).dump();
  } else {
    out += json(stmt.text_at(column)).dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace tovrik::server::db
