/*
 * Serves the server functions called at /rest/v1/rpc/<name>. handle checks that the arguments form
 * a JSON object, then routes by name to team sign-in, sign-out, closing idle route sessions or the
 * injected proof-image purge; any other name gets a 404 that lists the argument names given. Each
 * function first calls expect_args, so an argument set that differs in count or names is reported
 * as an unknown function rather than as a bad argument. Sign-in shares the LoginThrottle with
 * other requests: admit is asked before the lookup, and once admitted, settle runs on every exit
 * path through a scope guard.
 */
#include "server/rest/rpc_service.h"

#include <chrono>
#include <cmath>

#include "server/auth/team_admin.h"
#include "server/auth/tokens.h"
#include "server/auth/verifier.h"
#include "server/db/values.h"
#include "server/rest/api_error.h"

namespace tovrik::server::rest {

namespace {

using nlohmann::json;

// Builds PostgREST's 'function not found' error. With args {"a":1,"b":2} the message ends
// "public.f(a, b) in the schema cache"; with no args it ends " without parameters". Names follow
// the json object's iteration order.
ApiError unknown_function(const std::string& name, const json& args) {
  std::string arg_names;
  for (auto it = args.begin(); it != args.end(); ++it) arg_names += (arg_names.empty() ? "" : ", ") + it.key();
  return ApiError(404, "PGRST202",
                  "Could not find the function public." + name +
                      (arg_names.empty() ? " without parameters" : "(" + arg_names + ")") +
                      " in the schema cache");
}

// Requires exactly the listed keys. A count mismatch and a missing name both give the 404, so an
// extra argument is refused even when every expected one is present.
void expect_args(const RpcRequest& r, std::initializer_list<const char*> names) {
  if (r.args.size() != names.size()) throw unknown_function(r.name, r.args);
  for (const char* n : names) {
    if (!r.args.contains(n)) throw unknown_function(r.name, r.args);
  }
}

// Microseconds since the system clock's epoch, the unit close_stale_route_sessions subtracts the
// idle time from.
int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RestResponse json_response(const json& value) {
  RestResponse res;
  // Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
  res.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return res;
}

// Checked when a name is unknown, so that a miss costs as much time as a wrong password.
const std::string& dummy_verifier() {
  // A function-local static is built once on first use, so later unknown names pay only the
  // matching cost and not the verifier creation.
  static const std::string v = auth::make_verifier("tovrik-no-such-team");
  return v;
}

}  // namespace

RestResponse RpcService::handle(const RpcRequest& r) {
  // Checked before dispatch, so even an unknown name with a non-object body gets PGRST102 rather
  // than 404.
  if (!r.args.is_object()) throw ApiError(400, "PGRST102", "Empty or invalid json");
  if (r.name == "team_login") return team_login(r);
  if (r.name == "team_logout") return team_logout(r);
  if (r.name == "map_close_stale_route_sessions") return close_stale_route_sessions(r);
  if (r.name == "map_purge_expired_proof_images") {
    expect_args(r, {});
    // The purge needs a signed-in team; without one the missing-token error names
    // map_stop_proof_photos.
    if (!r.team_id) throw no_token("map_stop_proof_photos");
    return json_response(purge_(*r.team_id));
  }
  throw unknown_function(r.name, r.args);
}

RestResponse RpcService::team_login(const RpcRequest& r) {
  expect_args(r, {"p_login_name", "p_password"});
  const json& name = r.args["p_login_name"];
  const json& password = r.args["p_password"];
  // Wrong JSON types get the same null answer as a failed sign-in, and they are never counted by
  // the throttle.
  if (!name.is_string() || !password.is_string()) return json_response(nullptr);
  const std::string login = auth::normalize_login_name(name.get<std::string>());
  const std::string typed = password.get<std::string>();
  // These bounds run before the throttle, so empty or oversized input never counts as an attempt.
  // 200 caps the name after normalizing, and 1024 caps the password as sent.
  if (login.empty() || typed.empty() || login.size() > 200 || typed.size() > 1024) return json_response(nullptr);
  // Any admission other than kAdmitted is refused with 429 before the database is touched.
  if (throttle_.admit(login) != auth::LoginThrottle::Admission::kAdmitted) {
    throw ApiError(429, "P0001", "Too many failed sign-in attempts for this team; wait a moment and try again.");
  }

  struct Row {
    std::string id, name, login_name, verifier;
    bool active = false;
  };
  std::optional<Row> row;
  // The attempt counts from here: settle it whatever happens.
  struct Settle {
    auth::LoginThrottle& throttle;
    const std::string& login;
    bool success = false;
    // The outcome is reported from the destructor. A throw before success is set therefore still
    // settles the attempt as a failure.
    ~Settle() { throttle.settle(login, success); }
  } settle{throttle_, login};
  db_.read([&](db::Connection& conn) {
    db::Statement s(conn.handle(), "SELECT id, name, login_name, password, active FROM map_teams WHERE login_name = ?");
    s.bind(1, login);
    // Only the first matching row is read; a non-zero int_at(4) means the team is active.
    if (s.step()) row = Row{s.text_at(0), s.text_at(1), s.text_at(2), s.text_at(3), s.int_at(4) != 0};
  });
  // One answer (null) for an unknown name, an inactive team and a wrong password.
  const bool ok = row ? auth::matches_verifier(typed, row->verifier) && row->active
                      : (auth::matches_verifier(typed, dummy_verifier()), false);
  // With no row, the dummy verifier is still checked and the comma operator discards its result,
  // so ok is false. A known but inactive team is refused only after its password has been checked.
  if (!ok) return json_response(nullptr);
  // Success is marked before the token is written, so the throttle records a success even if
  // issuing the token then throws.
  settle.success = true;
  std::string token;
  // The token is issued in a write callback separate from the read that looked the team up.
  db_.write([&](db::Connection& conn) { token = auth::issue_token(conn, row->id); });
  return json_response(json{{"team_id", row->id}, {"team_name", row->name}, {"login_name", row->login_name},
                            {"token", token}});
}

RestResponse RpcService::team_logout(const RpcRequest& r) {
  expect_args(r, {});
  // Logout without a token still answers 204; revoke_token receives the token as it was sent.
  if (!r.token.empty()) {
    db_.write([&](db::Connection& conn) { auth::revoke_token(conn, r.token); });
  }
  RestResponse res;
  res.status = 204;
  return res;
}

RestResponse RpcService::close_stale_route_sessions(const RpcRequest& r) {
  expect_args(r, {"p_idle_hours"});
  // Needs a signed-in team; the missing-token error names map_route_sessions.
  if (!r.team_id) throw no_token("map_route_sessions");
  const json& hours = r.args["p_idle_hours"];
  double idle = 0;
  // Accepts a JSON number, or a string converted by the same Double conversion used for stored
  // values; any other JSON type is refused with 22P02.
  if (hours.is_number()) {
    idle = hours.get<double>();
  } else if (hours.is_string()) {
    try {
      idle = std::get<double>(db::to_sql_value(db::ColumnType::Double, hours));
    } catch (const db::ValueError& e) {
      throw ApiError(400, "22P02", "invalid input syntax for type integer: \"" + hours.get<std::string>() + "\"");
    }
  } else {
    throw ApiError(400, "22P02", "invalid input syntax for type integer: \"" + hours.dump() + "\"");
  }
  // 24*365*100 = 876000 hours, about a century, is the upper bound; NaN and infinity are refused
  // too. Zero closes every open session whose last activity lies before now.
  if (!std::isfinite(idle) || idle < 0 || idle > 24 * 365 * 100) {
    throw ApiError(400, "22023", "p_idle_hours must be a number of hours, zero or more");
  }
  int64_t closed = 0;
  db_.write([&](db::Connection& conn) { closed = rest::close_stale_route_sessions(conn, *r.team_id, idle, now_micros()); });
  return json_response(closed);
}

int64_t close_stale_route_sessions(db::Connection& conn, const std::string& team_id, double idle_hours,
                                   int64_t now) {
  // Converts idle hours to microseconds and rounds. For example, 1.5 hours gives 1.5*3600*1e6 =
  // 5,400,000,000 µs subtracted from now.
  const int64_t cutoff = now - static_cast<int64_t>(std::llround(idle_hours * 3600.0 * 1e6));
  // For each open session of the team, last_at is the greatest of its start, its newest location
  // fix and its newest pickup event, compared as text. coalesce to '' lets a session without fixes
  // or pickups fall back to started_at. Closed sessions get ended_at = last_at, not the current
  // time.
  static const char* sql = R"(
    WITH activity AS (
      SELECT s.id,
             max(s.started_at,
                 coalesce((SELECT max(l.recorded_at) FROM map_truck_locations l
                           WHERE l.team_id = s.team_id AND l.session_id = s.id), ''),
                 coalesce((SELECT max(e.recorded_at) FROM map_waypoint_pickup_events e
                           WHERE e.team_id = s.team_id AND e.session_id = s.id), '')) AS last_at
      FROM map_route_sessions s
      WHERE s.team_id = ?1 AND s.ended_at IS NULL
    )
    UPDATE map_route_sessions
       SET ended_at = (SELECT last_at FROM activity WHERE activity.id = map_route_sessions.id),
           end_reason = 'auto_closed'
     WHERE team_id = ?1 AND ended_at IS NULL
       AND id IN (SELECT id FROM activity WHERE last_at < ?2))";
  db::Statement stmt(conn.handle(), sql);
  // ?1 is the team and ?2 the cutoff, formatted by format_storage_timestamp so it compares as text
  // against the stored timestamps.
  stmt.bind_all({team_id, db::format_storage_timestamp(cutoff)});
  stmt.step();
  // changes() is the number of rows the UPDATE modified, which is the number of sessions closed.
  return conn.changes();
}

}  // namespace tovrik::server::rest
