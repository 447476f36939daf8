/*
 * Translates a SQLite error from a table statement into the Postgres-style ApiError a PostgREST
 * client expects. to_api_error switches on the extended result code. Unique and primary-key
 * failures become 409/23505, with a constraint name and key detail rebuilt from SQLite's message.
 * Foreign keys become 409/23503, not-null and check failures become 400, busy or locked become a
 * retryable 503, and anything else is logged and answered with an opaque 500. The caller passes
 * value_of to print the offending row's values; when it is empty, values print as empty text.
 */
#include "server/rest/sql_errors.h"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

namespace tovrik::server::rest {

namespace {

// Splits the column list out of a SQLite constraint message and strips the "table." prefix. For
// table t, "UNIQUE constraint failed: t.a, t.b" gives {a, b}. A message without ": " gives
// nothing, and a part carrying another prefix is kept whole.
std::vector<std::string> failed_columns(const std::string& message, const std::string& table) {
  // "UNIQUE constraint failed: t.a, t.b" / "NOT NULL constraint failed: t.a"
  std::vector<std::string> cols;
  const size_t colon = message.find(": ");
  if (colon == std::string::npos) return cols;
  std::string rest = message.substr(colon + 2);
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find(", ", start);
    std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // rfind starting at position 0 works as a starts-with test.
    if (part.rfind(table + ".", 0) == 0) part = part.substr(table.size() + 1);
    cols.push_back(part);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return cols;
}

// Puts sep between items; an empty list gives empty text.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

}  // namespace

ApiError to_api_error(const db::SqlError& e, const db::Table& table, const RowValueText& value_of,
                      bool deleting) {
  const std::string message = e.what();
  switch (e.code()) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: {
      auto cols = failed_columns(message, table.name);
      // The key is named pkey only when the failed columns equal the primary key in the same
      // order.
      const bool pk = cols == table.primary_key;
      // The team half of a team-scoped key is an isolation detail; name the key by the rest.
      std::vector<std::string> named;
      // For cols {team_id, code} on table t the constraint is named t_code_key. A lone team_id is
      // kept, so the name is never empty.
      for (const auto& c : cols) {
        if (c != "team_id" || cols.size() == 1) named.push_back(c);
      }
      std::vector<std::string> values;
      // A value is listed for every failed column, team_id included, so the detail shows the whole
      // key.
      for (const auto& c : cols) values.push_back(value_of ? value_of(c) : "");
      return ApiError(409, "23505",
                      "duplicate key value violates unique constraint \"" + table.name + "_" +
                          (pk ? std::string("pkey") : join(named, "_") + "_key") + "\"",
                      "Key (" + join(cols, ", ") + ")=(" + join(values, ", ") + ") already exists.");
    }
    case SQLITE_CONSTRAINT_FOREIGNKEY: {
      // On delete the removed row is still referenced elsewhere, and neither the key nor the other
      // table is named.
      if (deleting) {
        return ApiError(409, "23503",
                        "update or delete on table \"" + table.name +
                            "\" violates a foreign key constraint",
                        "Key is still referenced from another table.");
      }
      // The SQLite message does not say which foreign key failed. The first key not pointing at
      // map_teams is reported, with its last non-team column and that column's value.
      for (const auto& fk : table.foreign_keys) {
        if (fk.to_table == "map_teams") continue;
        std::string key_col;
        for (const auto& c : fk.from) {
          if (c != "team_id") key_col = c;
        }
        return ApiError(409, "23503",
                        "insert or update on table \"" + table.name +
                            "\" violates foreign key constraint \"" + fk.name + "\"",
                        "Key (" + key_col + ")=(" + (value_of ? value_of(key_col) : "") +
                            ") is not present in table \"" + fk.to_table + "\".");
      }
      // Reached when every foreign key points at map_teams; the failure is attributed to the team
      // reference under a constructed name.
      return ApiError(409, "23503",
                      "insert or update on table \"" + table.name + "\" violates foreign key constraint \"" +
                          table.name + "_team_id_fkey\"");
    }
    case SQLITE_CONSTRAINT_NOTNULL: {
      auto cols = failed_columns(message, table.name);
      // An unparsable message leaves the column name empty instead of failing.
      const std::string col = cols.empty() ? "" : cols.front();
      return ApiError(400, "23502",
                      "null value in column \"" + col + "\" of relation \"" + table.name +
                          "\" violates not-null constraint");
    }
    case SQLITE_CONSTRAINT_CHECK:
      return ApiError(400, "23514",
                      "new row for relation \"" + table.name + "\" violates check constraint");
    // Contention is reported as retryable rather than as a server fault.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ApiError(503, "PGRST003", "The database is busy; try again.");
    default:
      // SQLite's text and code go only to the log; the client sees a generic message.
      spdlog::error("database error on {}: {} ({})", table.name, message, e.code());
      return ApiError(500, "XX000", "internal database error");
  }
}

}  // namespace tovrik::server::rest
