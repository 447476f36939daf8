#pragma once

#include <string>
#include <vector>

#include "server/db/connection.h"

namespace tovrik::server::db {

struct Migration {
  int version;
  const char* file_name;
  const char* sql;
};

// db/sqlite/NNNN_*.sql, compiled in, in version order.
const std::vector<Migration>& embedded_migrations();
int latest_schema_version();

// The database's schema version (PRAGMA user_version).
int schema_version(Connection& conn);

// Applies every migration above the database's version up to `up_to` (all when negative),
// each in its own transaction. Returns the version reached.
int migrate(Connection& conn, int up_to = -1);

}  // namespace tovrik::server::db
