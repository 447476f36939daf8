#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/auth/throttle.h"
#include "server/db/database.h"
#include "server/rest/table_service.h"

namespace tovrik::server::rest {

struct RpcRequest {
  std::string name;
  nlohmann::json args;                 // an object
  std::optional<std::string> team_id;  // from a valid token
  std::string token;                   // as sent
};

// Runs the proof-image retention for one team; answers {scanned, deleted, expired, errors}.
using PurgeFunction = std::function<nlohmann::json(const std::string& team_id)>;

// The server functions at /rest/v1/rpc/<name>.
class RpcService {
 public:
  RpcService(db::Database& database, auth::LoginThrottle& throttle, PurgeFunction purge)
      : db_(database), throttle_(throttle), purge_(std::move(purge)) {}

  RestResponse handle(const RpcRequest& request);

 private:
  RestResponse team_login(const RpcRequest& request);
  RestResponse team_logout(const RpcRequest& request);
  RestResponse close_stale_route_sessions(const RpcRequest& request);

  db::Database& db_;
  auth::LoginThrottle& throttle_;
  PurgeFunction purge_;
};

// Closes the team's open runs whose last activity (start, latest fix, latest pickup) is older
// than `idle_hours` before `now_micros`, at that last activity, with "auto_closed". Returns how
// many it closed.
int64_t close_stale_route_sessions(db::Connection& conn, const std::string& team_id,
                                   double idle_hours, int64_t now_micros);

}  // namespace tovrik::server::rest
