#include "server/db/database.h"

namespace tovrik::server::db {

Database::Database(std::filesystem::path file, size_t pool_size) : file_(std::move(file)) {
  for (size_t i = 0; i < std::max<size_t>(pool_size, 1); ++i) {
    idle_.push_back(std::make_unique<Connection>(file_));
  }
  reload_catalog();
}

std::shared_ptr<const Catalog> Database::catalog() const {
  std::lock_guard lock(catalog_mutex_);
  return catalog_;
}

void Database::reload_catalog() {
  auto conn = acquire();
  std::shared_ptr<const Catalog> fresh;
  try {
    fresh = Catalog::load(conn->handle());
  } catch (...) {
    release(std::move(conn));
    throw;
  }
  release(std::move(conn));
  std::lock_guard lock(catalog_mutex_);
  catalog_ = std::move(fresh);
}

std::unique_ptr<Connection> Database::acquire() {
  std::unique_lock lock(pool_mutex_);
  pool_cv_.wait(lock, [this] { return !idle_.empty(); });
  auto conn = std::move(idle_.back());
  idle_.pop_back();
  return conn;
}

void Database::release(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(pool_mutex_);
    idle_.push_back(std::move(conn));
  }
  pool_cv_.notify_one();
}

void Database::read(const std::function<void(Connection&)>& fn) {
  auto conn = acquire();
  try {
    conn->exec("BEGIN");
    fn(*conn);
    conn->exec("COMMIT");
  } catch (...) {
    try {
      conn->exec("ROLLBACK");
    } catch (...) {
    }
    release(std::move(conn));
    throw;
  }
  release(std::move(conn));
}

void Database::write(const std::function<void(Connection&)>& fn) {
  std::lock_guard writer(write_mutex_);
  auto conn = acquire();
  try {
    conn->exec("BEGIN IMMEDIATE");
    fn(*conn);
    conn->exec("COMMIT");
  } catch (...) {
    try {
      conn->exec("ROLLBACK");
    } catch (...) {
    }
    release(std::move(conn));
    throw;
  }
  release(std::move(conn));
}

}  // namespace tovrik::server::db
