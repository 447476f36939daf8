#include "server/db/database.h"

#include <sqlite3.h>

#include <algorithm>

#include <spdlog/spdlog.h>

namespace tovrik::server::db {

namespace {
constexpr int kCheckpointPages = 1000;  // about 4 MB of log
}  // namespace

Database::Database(std::filesystem::path file, size_t pool_size)
    : file_(std::move(file)), writer_(std::make_unique<Connection>(file_)) {
  // A large write (an import of thousands of rows with their indexes) touches more pages than
  // the default cache holds; spilling them to the log halfway costs seconds.
  writer_->exec("PRAGMA cache_size = -65536");
  // Every insert in a transaction journals the pages it changes, so that it can be undone
  // alone; past 64 KB that journal would go to a temporary file, one write per page.
  writer_->exec("PRAGMA temp_store = MEMORY");
  for (size_t i = 0; i < std::max<size_t>(pool_size, 1); ++i) {
    idle_.push_back(std::make_unique<Connection>(file_));
  }
  reload_catalog();
  // The hook replaces SQLite's own checkpoint after a commit, which would hold the writer (and
  // every write queued behind it) while the database file is written and synced.
  checkpointer_conn_ = std::make_unique<Connection>(file_);
  checkpointer_ = std::thread([this] { checkpoint_loop(); });
  sqlite3_wal_hook(writer_->handle(), &Database::on_wal_commit, this);
}

Database::~Database() {
  sqlite3_wal_hook(writer_->handle(), nullptr, nullptr);
  {
    std::lock_guard lock(checkpoint_mutex_);
    stopping_ = true;
  }
  checkpoint_cv_.notify_one();
  checkpointer_.join();
}

int Database::on_wal_commit(void* self, sqlite3*, const char*, int pages) {
  if (pages >= kCheckpointPages) {
    auto* db = static_cast<Database*>(self);
    {
      std::lock_guard lock(db->checkpoint_mutex_);
      db->checkpoint_wanted_ = true;
    }
    db->checkpoint_cv_.notify_one();
  }
  return SQLITE_OK;
}

// Passive checkpoints never wait for the writer or readers: they copy what they can, and the
// writer starts the log over once it has all been copied.
void Database::checkpoint_loop() {
  std::unique_lock lock(checkpoint_mutex_);
  while (true) {
    checkpoint_cv_.wait(lock, [this] { return checkpoint_wanted_ || stopping_; });
    if (stopping_) return;
    checkpoint_wanted_ = false;
    lock.unlock();
    const int rc = sqlite3_wal_checkpoint_v2(checkpointer_conn_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      spdlog::warn("database checkpoint failed: {}", sqlite3_errmsg(checkpointer_conn_->handle()));
    }
    lock.lock();
  }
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
    conn->run("BEGIN");
    fn(*conn);
    conn->run("COMMIT");
  } catch (...) {
    try {
      conn->run("ROLLBACK");
    } catch (...) {
    }
    release(std::move(conn));
    throw;
  }
  release(std::move(conn));
}

struct Database::WriteJob {
  const std::function<void(Connection&)>* fn;
  size_t weight = 1;
  std::exception_ptr error;
  bool done = false;
  std::condition_variable wake;  // its own, so a commit wakes only the jobs it finished
};

namespace {
constexpr size_t kHeavyJob = 100;  // rows
constexpr size_t kMaxGroup = 256;  // jobs in one commit
}  // namespace

// The first writer to find no leader leads: it commits batches off the queue until its own job
// is done, then hands the lead to the oldest waiting job. Every other writer sleeps until its
// job is committed (or it is handed the lead).
void Database::write_weighted(size_t weight, const std::function<void(Connection&)>& fn) {
  WriteJob job{&fn, weight, nullptr, false, {}};
  std::unique_lock lock(write_mutex_);
  write_queue_.push_back(&job);
  while (!job.done) {
    if (!write_leader_) {
      lead_writes(lock, job);
    } else {
      job.wake.wait(lock);
    }
  }
  if (job.error) std::rethrow_exception(job.error);
}

size_t Database::queued_writes() {
  std::lock_guard lock(write_mutex_);
  return write_queue_.size();
}

std::vector<Database::WriteJob*> Database::next_batch() {
  auto is_heavy = [](const WriteJob* j) { return j->weight >= kHeavyJob; };
  std::vector<WriteJob*> batch;
  const auto heavy = std::find_if(write_queue_.begin(), write_queue_.end(), is_heavy);
  const bool any_light = std::any_of(write_queue_.begin(), write_queue_.end(), [&](const WriteJob* j) { return !is_heavy(j); });
  if (heavy != write_queue_.end() && (heavy_turn_ || !any_light)) {
    batch.push_back(*heavy);
    write_queue_.erase(heavy);
    heavy_turn_ = false;
    return batch;
  }
  std::vector<WriteJob*> rest;
  for (WriteJob* j : write_queue_) {
    if (!is_heavy(j) && batch.size() < kMaxGroup) batch.push_back(j);
    else rest.push_back(j);
  }
  write_queue_.swap(rest);
  heavy_turn_ = std::any_of(write_queue_.begin(), write_queue_.end(), is_heavy);
  return batch;
}

// Called with the lock held.
void Database::lead_writes(std::unique_lock<std::mutex>& lock, const WriteJob& own) {
  write_leader_ = true;
  while (!own.done) {
    const std::vector<WriteJob*> batch = next_batch();
    lock.unlock();
    std::exception_ptr commit_error;
    Connection* conn = writer_.get();
    // A job alone needs no savepoint: its failure rolls the transaction back. That spares an
    // import the savepoint's journal of every page it touches.
    const bool alone = batch.size() == 1;
    try {
      conn->run("BEGIN IMMEDIATE");
      bool rolled_back = false;
      for (WriteJob* job : batch) {
        if (!alone) conn->run("SAVEPOINT job");
        try {
          (*job->fn)(*conn);
          if (!alone) conn->run("RELEASE job");
        } catch (...) {
          job->error = std::current_exception();
          if (alone) {
            conn->run("ROLLBACK");
            rolled_back = true;
          } else {
            conn->run("ROLLBACK TO job");
            conn->run("RELEASE job");
          }
        }
      }
      if (!rolled_back) conn->run("COMMIT");
    } catch (...) {
      commit_error = std::current_exception();
      try {
        conn->run("ROLLBACK");
      } catch (...) {
      }
    }
    lock.lock();
    for (WriteJob* job : batch) {
      if (commit_error) job->error = commit_error;
      job->done = true;
      if (job != &own) job->wake.notify_one();
    }
  }
  write_leader_ = false;
  if (!write_queue_.empty()) write_queue_.front()->wake.notify_one();
}

}  // namespace tovrik::server::db
