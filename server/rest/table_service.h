#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/db/database.h"
#include "server/rest/query.h"

namespace tovrik::server::rest {

// One request to /rest/v1/<table>, already taken apart from HTTP.
struct RestRequest {
  std::string method;  // GET, HEAD, POST, PATCH, DELETE
  std::string table;
  Params params;
  std::vector<std::string> prefer;
  std::string accept;
  std::string range;
  std::string body;
  std::optional<std::string> team_id;  // the caller's team, from a valid token
  std::string token;                   // the caller's token
};

struct RestResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The 18 tables each team owns; every row of them belongs to exactly one team.
bool is_team_table(const std::string& name);

// PostgREST semantics over the catalog's tables, with every access confined to the caller's
// team. Answers errors as ApiError.
class TableService {
 public:
  // `max_rows`: rows per response; `max_write_rows`: rows one write (insert, upsert, update or
  // delete) may change.
  TableService(db::Database& database, int64_t max_rows, int64_t max_write_rows = 10000)
      : db_(database), max_rows_(max_rows), max_write_rows_(max_write_rows) {}

  RestResponse handle(const RestRequest& request);

 private:
  RestResponse read(const RestRequest& request, const db::Table& table, const Query& query);
  RestResponse insert(const RestRequest& request, const db::Table& table, const Query& query);
  RestResponse update(const RestRequest& request, const db::Table& table, const Query& query);
  RestResponse remove(const RestRequest& request, const db::Table& table, const Query& query);

  db::Database& db_;
  int64_t max_rows_;
  int64_t max_write_rows_;
};

}  // namespace tovrik::server::rest
