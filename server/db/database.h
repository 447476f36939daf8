#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/db/connection.h"
#include "server/db/schema.h"

namespace tovrik::server::db {

// The data folder's database: a pool of reading connections in parallel under WAL, and one
// writing connection in this process. Concurrent writes are grouped: the first waiting writer
// commits its own job and every job queued behind it in one transaction, each job inside its
// own savepoint (a failing job undoes only itself). One synchronous commit then acknowledges the
// whole group, so durability does not cost throughput under load.
class Database {
 public:
  Database(std::filesystem::path file, size_t pool_size);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& file() const { return file_; }
  std::shared_ptr<const Catalog> catalog() const;
  void reload_catalog();

  // Runs `fn` inside a read transaction (a consistent snapshot).
  void read(const std::function<void(Connection&)>& fn);
  // Runs `fn` inside a write transaction; returns once its changes are committed (durable).
  // When `fn` throws, its changes are undone and the exception reaches the caller.
  void write(const std::function<void(Connection&)>& fn) { write_weighted(1, fn); }
  // The same, for a job whose size is known (rows it writes). Heavy jobs commit alone and take
  // turns with groups of light ones, so one team's import holds other teams' writes back by
  // one import at most.
  void write_weighted(size_t weight, const std::function<void(Connection&)>& fn);
  // Jobs waiting for a commit (not counting a batch being committed).
  size_t queued_writes();

 private:
  class Lease;
  std::unique_ptr<Connection> acquire();
  void release(std::unique_ptr<Connection> conn);

  std::filesystem::path file_;
  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  struct WriteJob;
  void lead_writes(std::unique_lock<std::mutex>& lock, const WriteJob& own);
  std::vector<WriteJob*> next_batch();  // with the lock held

  std::unique_ptr<Connection> writer_;  // used by the leading writer only
  std::mutex write_mutex_;
  std::vector<WriteJob*> write_queue_;
  bool write_leader_ = false;
  bool heavy_turn_ = false;  // a heavy job goes next, after the light group just taken
  // The log is copied back into the database file beside the writer, not inside its commits.
  static int on_wal_commit(void* self, sqlite3* db, const char* name, int pages);
  void checkpoint_loop();
  std::unique_ptr<Connection> checkpointer_conn_;
  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_cv_;
  bool checkpoint_wanted_ = false;
  bool stopping_ = false;
  std::thread checkpointer_;

  mutable std::mutex catalog_mutex_;
  std::shared_ptr<const Catalog> catalog_;
};

}  // namespace tovrik::server::db
