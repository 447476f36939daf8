/*
 * Moves a database's schema forward through the compiled-in migrations in order, recording
 * progress in SQLite's user_version so each migration runs once.
 */
#include "server/db/migrations.h"

namespace tovrik::server::db {

int latest_schema_version() {
  const auto& list = embedded_migrations();
  return list.empty() ? 0 : list.back().version;
}

int schema_version(Connection& conn) {
  auto v = conn.scalar("PRAGMA user_version");
  return v && std::holds_alternative<int64_t>(*v) ? static_cast<int>(std::get<int64_t>(*v)) : 0;
}

int migrate(Connection& conn, int up_to) {
  int version = schema_version(conn);
  for (const auto& m : embedded_migrations()) {
    if (m.version <= version) continue;
    if (up_to >= 0 && m.version > up_to) break;
    // BEGIN IMMEDIATE takes the write lock up front, so a migration's SQL and its version bump
    // commit or roll back together.
    conn.exec("BEGIN IMMEDIATE");
    try {
      conn.exec(m.sql);
      conn.exec("PRAGMA user_version = " + std::to_string(m.version));
      conn.exec("COMMIT");
    } catch (const SqlError& e) {
      conn.exec("ROLLBACK");
      throw SqlError(e.code(), std::string("migration ") + m.file_name + " failed: " + e.what());
    }
    version = m.version;
  }
  return version;
}

}  // namespace tovrik::server::db
