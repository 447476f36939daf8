/*
 * Serves PostgREST-style table requests over SQLite. handle looks up the table in the catalog,
 * requires a signed-in team, parses the query string and dispatches GET/HEAD, POST, PATCH and
 * DELETE. Each path builds SQL through resolve_select, build_where and order_sql, and build_where
 * always adds the caller's team condition. Rows are rendered to JSON text with append_row and
 * RowSet. Writes run inside db_.write_weighted; errors raised there are thrown as Abort so the
 * write is rolled back, then rethrown as the ApiError outside. SQLite constraint errors are mapped
 * by to_api_error, and PATCH and DELETE count the matching rows before and inside the write to
 * stay under max_write_rows_.
 */
#include "server/rest/table_service.h"


#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "server/auth/tokens.h"
#include "server/auth/verifier.h"
#include "server/rest/api_error.h"
#include "server/rest/prefer.h"
#include "server/rest/sql_errors.h"

namespace tovrik::server::rest {

namespace {

using db::Column;
using db::ColumnType;
using db::SqlValue;
using db::Table;
using nlohmann::json;

// Tables whose rows belong to one team. For those that also have a team_id column, build_where
// adds team_id = caller, and insert and update fill in or check team_id.
const std::set<std::string>& team_tables() {
  static const std::set<std::string> names = {
      "map_users", "map_trucks", "map_routes", "map_driver_routes", "map_driver_trucks",
      "map_trip_log", "map_truck_locations", "map_truck_locations_latest",
      "map_published_waypoints", "map_customers", "map_waypoint_pickup_events",
      "map_route_sessions", "map_waypoints", "map_waypoint_services", "map_route_waypoints",
      "map_services", "map_home_settings", "map_stop_proof_photos"};
  return names;
}

constexpr const char* kTeams = "map_teams";
constexpr const char* kLatest = "map_truck_locations_latest";
// The legacy driver table is only read (by launchers of old databases); no team owns its rows,
// so no team may change them.
constexpr const char* kLegacyDrivers = "map_drivers";

// Insert, update and delete on these two tables are refused; reads still go through build_where.
bool read_only(const std::string& table) { return table == kLatest || table == kLegacyDrivers; }
// The only map_teams columns a PATCH may set. Insert into and delete from map_teams are refused
// outright.
const char* const kTeamsWritable[] = {"name", "password", "updated_at"};

// Every name quoted here has first been found in the catalog, through the table lookup,
// checked_column, write_column, resolve_select or a catalog key.
std::string quote_ident(const std::string& name) { return "\"" + name + "\""; }

// A substring test on Accept chooses the single-object answer.
bool wants_object(const RestRequest& r) {
  return r.accept.find("application/vnd.pgrst.object+json") != std::string::npos;
}

// alias is the JSON key. column points into the catalog Table, which must stay alive until the
// rows are rendered.
struct OutColumn {
  std::string alias;
  const Column* column;
};

// Which columns a response carries. The team password verifier never leaves the server.
std::vector<OutColumn> resolve_select(const Table& table, const std::vector<SelectItem>& items) {
  std::vector<OutColumn> out;
  const bool teams = table.name == kTeams;
  auto add_all = [&]() {
    for (const auto& c : table.columns) {
      if (teams && c.name == "password") continue;
      out.push_back({c.name, &c});
    }
  };
  // No select, or "*", means every column except password on map_teams. Naming map_teams.password
  // explicitly is refused with permission_denied rather than skipped.
  if (items.empty()) {
    add_all();
    return out;
  }
  for (const auto& item : items) {
    if (item.column == "*") {
      add_all();
      continue;
    }
    const Column* c = table.column(item.column);
    if (!c) {
      throw ApiError(400, "42703", "column " + table.name + "." + item.column + " does not exist");
    }
    if (teams && c->name == "password") throw permission_denied(table.name);
    out.push_back({item.alias, c});
  }
  return out;
}

std::string select_sql(const std::vector<OutColumn>& cols) {
  std::string sql;
  for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + quote_ident(cols[i].column->name);
  // "1" keeps the SQL valid when no column is selected; rows then print as {}.
  return sql.empty() ? "1" : sql;
}

const Column& checked_column(const Table& table, const std::string& name) {
  const Column* c = table.column(name);
  if (!c) throw ApiError(400, "42703", "column " + table.name + "." + name + " does not exist");
  if (table.name == kTeams && name == "password") throw permission_denied(table.name);
  return *c;
}

// Filter values arrive as text and are converted by column type. A conversion failure keeps its
// own error code, with status 400.
SqlValue filter_value(const Column& c, const std::string& text) {
  try {
    return db::text_to_sql_value(c.type, text);
  } catch (const db::ValueError& e) {
    throw ApiError(400, e.code(), e.what());
  }
}

std::string like_pattern(const std::string& text, bool glob) {
  std::string out;
  for (char ch : text) {
    if (glob) {
      if (ch == '*' || ch == '%') out += '*';
      else if (ch == '_') out += '?';
      else if (ch == '[') out += "[[]";
      else if (ch == '?') out += "[?]";
      else out += ch;
    } else {
      if (ch == '*') out += '%';
      else if (ch == '\\') out += "\\\\";
      else out += ch;
    }
  }
  return out;
}

struct Where {
  std::string sql;
  std::vector<SqlValue> binds;
  // Counts only the caller's filters, not the team condition, so update and delete can require at
  // least one.
  size_t user_filters = 0;
};

// Every filter is ANDed with the caller's team condition, so no filter can widen the rows a
// request reaches beyond its team.
Where build_where(const Table& table, const Query& q, const RestRequest& r) {
  Where w;
  std::vector<std::string> parts;
  for (const auto& f : q.filters) {
    const Column& c = checked_column(table, f.column);
    const std::string col = quote_ident(c.name);
    std::string cond;
    switch (f.op) {
      case FilterOp::Eq:
      case FilterOp::Neq:
      case FilterOp::Gt:
      case FilterOp::Gte:
      case FilterOp::Lt:
      case FilterOp::Lte: {
        static const std::map<FilterOp, const char*> ops = {
            {FilterOp::Eq, "="}, {FilterOp::Neq, "<>"}, {FilterOp::Gt, ">"},
            {FilterOp::Gte, ">="}, {FilterOp::Lt, "<"}, {FilterOp::Lte, "<="}};
        cond = col + " " + ops.at(f.op) + " ?";
        // values[0] is read without a size check, so parse_filter must give these operators a
        // value.
        w.binds.push_back(filter_value(c, f.values[0]));
        break;
      }
      case FilterOp::In: {
        // An empty in-list matches no row, because "0" is false in SQLite.
        if (f.values.empty()) {
          cond = "0";
          break;
        }
        cond = col + " IN (";
        for (size_t i = 0; i < f.values.size(); ++i) {
          cond += i ? ", ?" : "?";
          w.binds.push_back(filter_value(c, f.values[i]));
        }
        cond += ")";
        break;
      }
      case FilterOp::Is: {
        const std::string& v = f.values[0];
        // Booleans are compared as 0/1, so is.true becomes IS 1. Any value other than null,
        // unknown, not_null or true becomes IS 0.
        if (v == "null" || v == "unknown") cond = col + " IS NULL";
        else if (v == "not_null") cond = col + " IS NOT NULL";
        else if (v == "true") cond = col + " IS 1";
        else cond = col + " IS 0";
        break;
      }
      case FilterOp::Like:
        cond = col + " GLOB ?";
        w.binds.push_back(like_pattern(f.values[0], true));
        break;
      case FilterOp::Ilike:
        cond = "lower(" + col + ") LIKE lower(?) ESCAPE '\\'";
        w.binds.push_back(like_pattern(f.values[0], false));
        break;
    }
    // Each condition is parenthesised, so NOT covers the whole condition and the AND joins stay
    // unambiguous.
    parts.push_back(f.negate ? "NOT (" + cond + ")" : "(" + cond + ")");
    ++w.user_filters;
  }
  // *r.team_id is dereferenced without a check; handle refuses requests without a team before any
  // path reaches this point.
  if (table.has_team_id && is_team_table(table.name)) {
    parts.push_back("\"team_id\" = ?");
    w.binds.push_back(*r.team_id);
  } else if (table.name == kTeams) {
    // On map_teams the caller reaches only its own row, the one whose id is its team id.
    parts.push_back("\"id\" = ?");
    w.binds.push_back(*r.team_id);
  } else if (table.name == kLegacyDrivers) {
    // No team owns these rows: they are shown only while the database holds one team (the
    // legacy databases they come from), so no driver or PIN verifier crosses between teams.
    parts.push_back("(SELECT count(*) FROM map_teams) = 1");
  }
  // For example, the filter a=eq.1 on a team table gives " WHERE ("a" = ?) AND "team_id" = ?" with
  // binds {1, team}.
  for (size_t i = 0; i < parts.size(); ++i) w.sql += (i ? " AND " : " WHERE ") + parts[i];
  return w;
}

std::string order_sql(const Table& table, const Query& q) {
  std::string sql;
  for (size_t i = 0; i < q.order.size(); ++i) {
    const auto& t = q.order[i];
    const Column& c = checked_column(table, t.column);
    // Without an explicit nulls order, the Postgres default is kept: NULLS LAST when ascending,
    // NULLS FIRST when descending.
    const bool nulls_first = t.nulls_first.value_or(!t.ascending);
    sql += (i ? ", " : " ORDER BY ") + quote_ident(c.name) + (t.ascending ? " ASC" : " DESC") +
           (nulls_first ? " NULLS FIRST" : " NULLS LAST");
  }
  return sql;
}

// Writes one JSON object by hand. The alias is escaped through json dump, and value i comes from
// result column i, so cols must match the SELECT or RETURNING list in order.
void append_row(std::string& out, const std::vector<OutColumn>& cols, const db::Statement& stmt) {
  out += '{';
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ',';
    out += json(cols[i].alias).dump();
    out += ':';
    db::append_json_value(out, cols[i].column->type, stmt, static_cast<int>(i));
  }
  out += '}';
}

struct RowSet {
  std::vector<std::string> rows;  // each a JSON object text
  std::string body(bool object) const {
    // In object form an empty set prints null and a larger set prints only its first row; callers
    // check the row count before using this form.
    if (object) return rows.empty() ? "null" : rows.front();
    std::string out = "[";
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
    out += "]";
    return out;
  }
};

// Steps to the end and renders every row. A constraint error from a RETURNING statement surfaces
// here as db::SqlError.
void collect(db::Statement& stmt, const std::vector<OutColumn>& cols, RowSet& into) {
  while (stmt.step()) {
    std::string row;
    append_row(row, cols, stmt);
    into.rows.push_back(std::move(row));
  }
}

ApiError single_error(size_t n) {
  return ApiError(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                  "The result contains " + std::to_string(n) + " rows");
}

// Thrown inside a write transaction to roll it back and answer with `error`.
struct Abort {
  ApiError error;
};

json parse_body(const std::string& body) {
  // Nesting depth is checked on the raw text, so deeply nested input is refused before it reaches
  // the parser.
  if (db::json_too_deep(body)) {
    throw ApiError(400, "PGRST102", "Empty or invalid json", "JSON nests deeper than " + std::to_string(db::kMaxJsonDepth) + " levels");
  }
  // A non-throwing parse: a syntax error yields a discarded value, which is reported as PGRST102.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    throw ApiError(400, "PGRST102", "Empty or invalid json");
  }
  return parsed;
}

// Unlike checked_column, an unknown column here gives PGRST204 and there is no password check.
// Writes to map_teams are limited instead by kTeamsWritable and by refusing insert.
const Column& write_column(const Table& table, const std::string& name) {
  const Column* c = table.column(name);
  if (!c) {
    throw ApiError(400, "PGRST204",
                   "Could not find the '" + name + "' column of '" + table.name + "' in the schema cache");
  }
  return *c;
}

ApiError rls_violation(const std::string& table) {
  return ApiError(403, "42501", "new row violates row-level security policy for table \"" + table + "\"");
}

SqlValue column_value(const Column& c, const json& v) {
  try {
    return db::to_sql_value(c.type, v);
  } catch (const db::ValueError& e) {
    throw ApiError(400, e.code(), e.what());
  }
}

// Renders a bound value for error details: null as "null", numbers as in JSON, and text as it is.
std::string value_text(const SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return "null";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return json(*d).dump();
  return std::get<std::string>(v);
}

// Lowers ASCII through unsigned char. It is used to compare a sent team_id with the caller's, so a
// match needs the caller's id to be lower case already.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Content-Range of a write: the affected rows, and their number when a count was asked for.
std::string affected_range(size_t n, bool counted) {
  const std::string total = counted ? std::to_string(n) : "*";
  return n == 0 ? "*/" + total : "0-" + std::to_string(n - 1) + "/" + total;
}

// The answer to a PATCH or DELETE: the affected range, and the rows when they were asked for.
RestResponse changed_rows_answer(const RestRequest& r, const RowSet& out, const Prefer& prefer,
                                 bool representation) {
  RestResponse res;
  // The range header is sent in both cases; representation decides between a JSON body and 204.
  res.headers.emplace_back("Content-Range", affected_range(out.rows.size(), prefer.count_exact));
  if (representation) {
    res.body = out.body(wants_object(r));
  } else {
    res.status = 204;
  }
  return res;
}

// A request that would write more rows than one request may: one request holds the single
// writer for as long as it runs, so big changes come in parts.
ApiError too_many_rows(const std::string& what, int64_t cap) {
  return ApiError(413, "54000", what, std::nullopt,
                  "At most " + std::to_string(cap) + " rows change in one request; send the change in parts.");
}

// Rows a filter matches, counted no further than `limit`.
int64_t count_matching(db::Connection& conn, const Table& table, const Where& where, int64_t limit) {
  // The inner LIMIT stops the scan early, so counting with cap+1 tells whether the cap is exceeded
  // without counting every match. The statement is cached by its SQL text.
  auto stmt = conn.cached("SELECT count(*) FROM (SELECT 1 FROM " + quote_ident(table.name) + where.sql + " LIMIT ?)");
  auto binds = where.binds;
  binds.emplace_back(limit);
  stmt->bind_all(binds);
  stmt->step();
  return stmt->int_at(0);
}

// A PATCH or DELETE changes at most `cap` rows. They are counted first outside the writer (a
// refusal costs other writers nothing, and the count weighs the job), then again inside the
// write, since rows may have arrived in between.
int64_t capped_match_count(db::Database& database, const Table& table, const Where& where, int64_t cap) {
  int64_t n = 0;
  database.read([&](db::Connection& conn) { n = count_matching(conn, table, where, cap + 1); });
  // Exceeding the cap is refused before the writer is taken. The result weights write_weighted and
  // is at least 1, even when nothing matches.
  if (n > cap) throw too_many_rows("the filter matches more than " + std::to_string(cap) + " rows", cap);
  return std::max<int64_t>(n, 1);
}

void check_match_count(db::Connection& conn, const Table& table, const Where& where, int64_t cap) {
  // Counted again inside the transaction; throwing Abort rolls the write back and answers 413.
  if (count_matching(conn, table, where, cap + 1) > cap) {
    throw Abort{too_many_rows("the filter matches more than " + std::to_string(cap) + " rows", cap)};
  }
}

}  // namespace

bool is_team_table(const std::string& name) { return team_tables().count(name) != 0; }

RestResponse TableService::handle(const RestRequest& r) {
  // The catalog is held in a local for the whole call, and the Table pointer comes from it.
  auto catalog = db_.catalog();
  const Table* table = catalog->table(r.table);
  if (!table) {
    throw ApiError(404, "PGRST205",
                   "Could not find the table 'public." + r.table + "' in the schema cache");
  }
  // Every table needs a signed-in team: team tables to know whose rows, map_teams to show the
  // caller's own row, legacy tables so that no anonymous caller reads anything.
  if (!r.team_id) throw no_token(r.table);
  // The query is parsed after the token check, so an anonymous caller gets the token error even
  // for a malformed query.
  const Query query = parse_query(r.params);
  if (r.method == "GET" || r.method == "HEAD") return read(r, *table, query);
  if (r.method == "POST") return insert(r, *table, query);
  if (r.method == "PATCH") return update(r, *table, query);
  if (r.method == "DELETE") return remove(r, *table, query);
  throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + r.method);
}

RestResponse TableService::read(const RestRequest& r, const Table& table, const Query& q) {
  const Prefer prefer = parse_prefer(r.prefer);
  const auto cols = resolve_select(table, q.select);
  const Where where = build_where(table, q, r);
  const std::string order = order_sql(table, q);

  int64_t offset = q.offset;
  std::optional<int64_t> limit = q.limit;
  // The Range header counts only when the query gave neither limit nor offset; an unparsable Range
  // is ignored.
  if (!q.limit && q.offset == 0 && !r.range.empty()) {
    if (auto range = parse_range_header(r.range)) {
      offset = range->first;
      limit = range->second;
    }
  }
  // max_rows_ caps every page. With max_rows_ 1000, limit 5000 reads 1000 rows, and no limit also
  // reads 1000.
  const int64_t effective_limit = std::min(limit.value_or(max_rows_), max_rows_);

  RowSet rows;
  std::optional<int64_t> total;
  const bool head = r.method == "HEAD";
  db_.read([&](db::Connection& conn) {
    // The exact count uses the same WHERE without order or limit, in the same read callback as the
    // page.
    if (prefer.count_exact) {
      auto count = conn.cached("SELECT count(*) FROM " + quote_ident(table.name) + where.sql);
      count->bind_all(where.binds);
      count->step();
      total = count->int_at(0);
    }
    // HEAD stops after the optional count; only headers are sent.
    if (head) return;
    auto stmt = conn.cached("SELECT " + select_sql(cols) + " FROM " + quote_ident(table.name) + where.sql + order +
                            " LIMIT ? OFFSET ?");
    auto binds = where.binds;
    binds.emplace_back(effective_limit);
    binds.emplace_back(offset);
    stmt->bind_all(binds);
    collect(*stmt, cols, rows);
  });

  RestResponse res;
  const std::string total_text = total ? std::to_string(*total) : "*";
  if (rows.rows.empty()) {
    res.headers.emplace_back("Content-Range", "*/" + total_text);
  } else {
    res.headers.emplace_back("Content-Range", std::to_string(offset) + "-" +
                                                  std::to_string(offset + static_cast<int64_t>(rows.rows.size()) - 1) +
                                                  "/" + total_text);
  }
  if (head) return res;
  // The single-object form needs exactly one row; otherwise the answer is 406 PGRST116.
  if (wants_object(r)) {
    if (rows.rows.size() != 1) throw single_error(rows.rows.size());
    res.body = rows.body(true);
    return res;
  }
  // 206 only when a count was asked for and the page is not the whole set.
  if (total && (offset > 0 || static_cast<int64_t>(rows.rows.size()) < *total)) res.status = 206;
  res.body = rows.body(false);
  return res;
}

RestResponse TableService::insert(const RestRequest& r, const Table& table, const Query& q) {
  if (table.name == kTeams || read_only(table.name)) throw permission_denied(table.name);
  const Prefer prefer = parse_prefer(r.prefer);
  const json body = parse_body(r.body);
  std::vector<const json*> rows;
  if (body.is_object()) {
    rows.push_back(&body);
  } else if (body.is_array()) {
    for (const auto& item : body) {
      // An array element that is not an object is refused.
      if (!item.is_object()) throw ApiError(400, "PGRST102", "All object keys must match");
      rows.push_back(&item);
    }
  } else {
    throw ApiError(400, "PGRST102", "Empty or invalid json");
  }
  // The cap applies to the number of rows in the body and is checked before any column work.
  if (static_cast<int64_t>(rows.size()) > max_write_rows_) {
    throw too_many_rows("too many rows in one request: " + std::to_string(rows.size()), max_write_rows_);
  }

  // Column list: the `columns` parameter, else every key in order of first appearance.
  std::vector<std::string> columns;
  // An explicit columns list wins. Keys outside it are ignored, and listed keys missing from a row
  // become null, or with missing=default are left to the column default.
  if (q.columns) {
    columns = *q.columns;
  } else {
    std::set<std::string> seen;
    for (const json* row : rows) {
      for (auto it = row->begin(); it != row->end(); ++it) {
        if (seen.insert(it.key()).second) columns.push_back(it.key());
      }
    }
  }
  // Every listed column must exist in the table; this is checked once before any row is prepared.
  for (const auto& c : columns) write_column(table, c);
  const bool scoped = table.has_team_id && is_team_table(table.name);
  // On scoped tables team_id is always written, so a row without it gets the caller's team.
  if (scoped && std::find(columns.begin(), columns.end(), "team_id") == columns.end()) {
    columns.push_back("team_id");
  }

  // Conflict target of an upsert: the named columns (or the primary key) must be a unique key;
  // on a team table the team column may be left out and is added.
  std::vector<std::string> target;
  if (prefer.resolution != Prefer::Resolution::None) {
    // on_conflict names the target; otherwise the primary key is used. It must equal some unique
    // key as a set, so order does not matter. On a scoped table, "code" also matches a key
    // (team_id, code).
    std::vector<std::string> wanted = q.on_conflict.value_or(table.primary_key);
    for (const auto& c : wanted) write_column(table, c);
    auto as_set = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    for (const auto& key : table.unique_keys) {
      // The last matching key wins, and target keeps that key's own column order.
      if (as_set(key) == as_set(wanted)) target = key;
    }
    if (target.empty() && scoped) {
      auto with_team = wanted;
      with_team.push_back("team_id");
      for (const auto& key : table.unique_keys) {
        if (as_set(key) == as_set(with_team)) target = key;
      }
    }
    if (target.empty()) {
      throw ApiError(400, "42P10",
                     "there is no unique or exclusion constraint matching the ON CONFLICT specification");
    }
  }

  const bool representation = prefer.return_kind == Prefer::Return::Representation;
  auto out_cols = resolve_select(table, q.select);
  // Unless the rows are asked for, only their number matters: return one column, not every
  // column of every row printed as JSON.
  if (!representation && !out_cols.empty()) out_cols.resize(1);

  // Values per row, checked before anything is written.
  struct PreparedRow {
    std::vector<std::string> cols;
    std::vector<SqlValue> values;
  };
  std::vector<PreparedRow> prepared;
  prepared.reserve(rows.size());
  // Every row is converted and checked before the write starts, so a bad value gives a 400 with
  // nothing written.
  for (const json* row : rows) {
    PreparedRow p;
    for (const auto& name : columns) {
      const Column& c = write_column(table, name);
      const auto it = row->find(name);
      // A missing or null team_id is filled with the caller's team. Any other value must be a
      // string equal to it after lowering; otherwise the answer is 403 42501.
      if (name == "team_id" && scoped) {
        if (it == row->end() || it->is_null()) {
          p.cols.push_back(name);
          p.values.emplace_back(*r.team_id);
          continue;
        }
        if (!it->is_string() || lower(it->get<std::string>()) != *r.team_id) throw rls_violation(table.name);
      }
      if (it == row->end()) {
        // With missing=default the column is left out of this row's INSERT so its default applies,
        // which means rows may differ in their column lists.
        if (prefer.missing_default) continue;
        p.cols.push_back(name);
        p.values.emplace_back(nullptr);
        continue;
      }
      p.cols.push_back(name);
      p.values.push_back(column_value(c, *it));
    }
    prepared.push_back(std::move(p));
  }

  RowSet out;
  try {
    // Weighted by row count. The whole body is one transaction, so an Abort on any row undoes the
    // earlier rows too.
    db_.write_weighted(prepared.size(), [&](db::Connection& conn) {
      // One prepared statement per distinct column list, since missing=default rows can name
      // different columns.
      std::map<std::string, db::CachedStatement> statements;  // by column list
      for (const auto& p : prepared) {
        std::string key;
        for (const auto& c : p.cols) key += c + ",";
        auto found = statements.find(key);
        if (found == statements.end()) {
          std::string sql = "INSERT INTO " + quote_ident(table.name);
          if (p.cols.empty()) {
            // A row with no columns is inserted with DEFAULT VALUES.
            sql += " DEFAULT VALUES";
          } else {
            sql += " (";
            for (size_t i = 0; i < p.cols.size(); ++i) sql += (i ? ", " : "") + quote_ident(p.cols[i]);
            sql += ") VALUES (";
            for (size_t i = 0; i < p.cols.size(); ++i) sql += i ? ", ?" : "?";
            sql += ")";
          }
          if (!target.empty()) {
            sql += " ON CONFLICT (";
            for (size_t i = 0; i < target.size(); ++i) sql += (i ? ", " : "") + quote_ident(target[i]);
            sql += ")";
            if (prefer.resolution == Prefer::Resolution::Ignore) {
              sql += " DO NOTHING";
            } else {
              std::string set;
              for (const auto& c : p.cols) {
                if (std::find(target.begin(), target.end(), c) != target.end()) continue;
                set += (set.empty() ? "" : ", ") + quote_ident(c) + " = excluded." + quote_ident(c);
              }
              // DO UPDATE needs at least one assignment. When every written column is in the
              // target, the first target column is set to its own new value.
              if (set.empty()) set = quote_ident(target[0]) + " = excluded." + quote_ident(target[0]);
              sql += " DO UPDATE SET " + set;
              // An existing row of another team is never taken over.
              if (scoped) sql += " WHERE " + quote_ident(table.name) + ".\"team_id\" = excluded.\"team_id\"";
            }
          }
          // RETURNING always runs so collect can count the rows; without representation, out_cols
          // holds at most one column.
          sql += " RETURNING " + select_sql(out_cols);
          found = statements.emplace(key, conn.cached(sql)).first;
        }
        db::Statement& stmt = *found->second;
        // Reset before binding, because the statement is reused for later rows with the same
        // columns.
        stmt.reset();
        stmt.bind_all(p.values);
        const size_t before = out.rows.size();
        try {
          collect(stmt, out_cols, out);
        } catch (const db::SqlError& e) {
          // value_of looks the column up in this row's bound values; a column not written prints
          // as empty.
          throw Abort{to_api_error(e, table, [&](const std::string& col) {
            for (size_t i = 0; i < p.cols.size(); ++i) {
              if (p.cols[i] == col) return value_text(p.values[i]);
            }
            return std::string();
          })};
        }
        // In a merge upsert, no returned row means an existing row of another team blocked DO
        // UPDATE through its WHERE. This is reported as a row-level security violation.
        if (out.rows.size() == before && prefer.resolution == Prefer::Resolution::Merge && scoped) {
          throw Abort{rls_violation(table.name)};
        }
      }
      // Checked inside the write, so a wrong count rolls the insert back.
      if (representation && wants_object(r) && out.rows.size() != 1) throw Abort{single_error(out.rows.size())};
    });
  } catch (const Abort& a) {
    // The ApiError leaves the write callback wrapped in Abort and is rethrown only once
    // write_weighted has exited.
    throw a.error;
  }

  RestResponse res;
  res.status = 201;
  // The count is of rows returned, so rows skipped by DO NOTHING are not included.
  res.headers.emplace_back("Content-Range", prefer.count_exact ? "*/" + std::to_string(out.rows.size()) : "*/*");
  if (representation) res.body = out.body(wants_object(r));
  return res;
}

RestResponse TableService::update(const RestRequest& r, const Table& table, const Query& q) {
  if (read_only(table.name)) throw permission_denied(table.name);
  const Prefer prefer = parse_prefer(r.prefer);
  const json body = parse_body(r.body);
  if (!body.is_object()) throw ApiError(400, "PGRST102", "Empty or invalid json");
  const bool scoped = table.has_team_id && is_team_table(table.name);

  std::vector<std::string> cols;
  std::vector<SqlValue> values;
  for (auto it = body.begin(); it != body.end(); ++it) {
    const Column& c = write_column(table, it.key());
    // On map_teams only name, password and updated_at may be set; any other key gives
    // permission_denied.
    if (table.name == kTeams) {
      if (std::find(std::begin(kTeamsWritable), std::end(kTeamsWritable), c.name) == std::end(kTeamsWritable)) {
        throw permission_denied(table.name);
      }
      // Only a well-formed verifier may be stored as a team password, never the typed text.
      if (c.name == "password" && (!it->is_string() || !auth::parse_verifier(it->get<std::string>()))) {
        throw ApiError(400, "23514",
                       "new row for relation \"map_teams\" violates check constraint \"map_teams_password_check\"");
      }
    }
    // team_id may be sent only with the caller's own value, so a row cannot be moved to another
    // team.
    if (scoped && c.name == "team_id") {
      if (!it->is_string() || lower(it->get<std::string>()) != *r.team_id) throw rls_violation(table.name);
    }
    cols.push_back(c.name);
    values.push_back(column_value(c, *it));
  }
  const Where where = build_where(table, q, r);
  // A PATCH without a filter of the caller's own is refused, even though the team condition would
  // still limit it.
  if (where.user_filters == 0) throw ApiError(400, "21000", "UPDATE requires a WHERE clause");
  const auto out_cols = resolve_select(table, q.select);
  const bool representation = prefer.return_kind == Prefer::Return::Representation;

  RowSet out;
  // An empty body object skips the database; the answer has no rows and an empty range.
  if (!cols.empty()) {
    const int64_t matching = capped_match_count(db_, table, where, max_write_rows_);
    try {
      db_.write_weighted(static_cast<size_t>(matching), [&](db::Connection& conn) {
        check_match_count(conn, table, where, max_write_rows_);
        std::string sql = "UPDATE " + quote_ident(table.name) + " SET ";
        for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + quote_ident(cols[i]) + " = ?";
        sql += where.sql + " RETURNING " + select_sql(out_cols);
        auto stmt = conn.cached(sql);
        auto binds = values;
        // SET values are bound before the WHERE values, matching the placeholder order in the SQL.
        binds.insert(binds.end(), where.binds.begin(), where.binds.end());
        stmt->bind_all(binds);
        try {
          collect(*stmt, out_cols, out);
        } catch (const db::SqlError& e) {
          throw Abort{to_api_error(e, table, [&](const std::string& col) {
            for (size_t i = 0; i < cols.size(); ++i) {
              if (cols[i] == col) return value_text(values[i]);
            }
            return std::string();
          })};
        }
        // With the single-object Accept, anything other than one updated row rolls the update back
        // with 406.
        if (wants_object(r) && out.rows.size() != 1) throw Abort{single_error(out.rows.size())};
        // A new team password signs out every other device of the team.
        if (table.name == kTeams && std::find(cols.begin(), cols.end(), "password") != cols.end() && !out.rows.empty()) {
          // Revokes the team's tokens except r.token, in the same transaction as the password
          // change, and only when a row was actually updated.
          auth::revoke_team_tokens(conn, *r.team_id, r.token);
        }
      });
    } catch (const Abort& a) {
      throw a.error;
    }
  }
  return changed_rows_answer(r, out, prefer, representation);
}

RestResponse TableService::remove(const RestRequest& r, const Table& table, const Query& q) {
  if (table.name == kTeams || read_only(table.name)) throw permission_denied(table.name);
  const Prefer prefer = parse_prefer(r.prefer);
  const Where where = build_where(table, q, r);
  if (where.user_filters == 0) throw ApiError(400, "21000", "DELETE requires a WHERE clause");
  const auto out_cols = resolve_select(table, q.select);
  const bool representation = prefer.return_kind == Prefer::Return::Representation;
  RowSet out;
  // Uses the same two-step cap as update: a request over the cap is refused before the writer is
  // taken and is checked again inside it.
  const int64_t matching = capped_match_count(db_, table, where, max_write_rows_);
  try {
    db_.write_weighted(static_cast<size_t>(matching), [&](db::Connection& conn) {
      check_match_count(conn, table, where, max_write_rows_);
      auto stmt = conn.cached("DELETE FROM " + quote_ident(table.name) + where.sql + " RETURNING " + select_sql(out_cols));
      stmt->bind_all(where.binds);
      try {
        collect(*stmt, out_cols, out);
      } catch (const db::SqlError& e) {
        // No value_of, and deleting=true, so a foreign key failure is reported as the row still
        // being referenced.
        throw Abort{to_api_error(e, table, nullptr, true)};
      }
      if (wants_object(r) && out.rows.size() != 1) throw Abort{single_error(out.rows.size())};
    });
  } catch (const Abort& a) {
    throw a.error;
  }
  return changed_rows_answer(r, out, prefer, representation);
}

}  // namespace tovrik::server::rest
