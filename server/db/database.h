#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "server/db/connection.h"
#include "server/db/schema.h"

namespace tovrik::server::db {

// The data folder's database: a pool of connections, one writer at a time in this process
// (writers queue on a mutex instead of spinning on SQLite's busy handler), readers in
// parallel under WAL.
class Database {
 public:
  Database(std::filesystem::path file, size_t pool_size);

  const std::filesystem::path& file() const { return file_; }
  std::shared_ptr<const Catalog> catalog() const;
  void reload_catalog();

  // Runs `fn` inside a read transaction (a consistent snapshot).
  void read(const std::function<void(Connection&)>& fn);
  // Runs `fn` inside a write transaction; commits when it returns, rolls back when it throws.
  void write(const std::function<void(Connection&)>& fn);

 private:
  class Lease;
  std::unique_ptr<Connection> acquire();
  void release(std::unique_ptr<Connection> conn);

  std::filesystem::path file_;
  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex write_mutex_;
  mutable std::mutex catalog_mutex_;
  std::shared_ptr<const Catalog> catalog_;
};

}  // namespace tovrik::server::db
