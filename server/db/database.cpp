#include "server/db/database.h"

#include <algorithm>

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

struct Database::WriteJob {
  const std::function<void(Connection&)>* fn;
  size_t weight = 1;
  std::exception_ptr error;
  bool done = false;
};

namespace {
constexpr size_t kHeavyJob = 100;  // rows
}

void Database::write_weighted(size_t weight, const std::function<void(Connection&)>& fn) {
  WriteJob job{&fn, weight, nullptr, false};
  std::unique_lock lock(write_mutex_);
  write_queue_.push_back(&job);
  while (!job.done) {
    if (!write_leader_) {
      lead_writes(lock);
    } else {
      write_cv_.wait(lock);
    }
  }
  if (job.error) std::rethrow_exception(job.error);
}

// Called with the lock held; takes batches off the queue until it is empty.
void Database::lead_writes(std::unique_lock<std::mutex>& lock) {
  constexpr size_t kMaxGroup = 256;
  write_leader_ = true;
  bool heavy_next = false;
  while (!write_queue_.empty()) {
    auto is_heavy = [](const WriteJob* j) { return j->weight >= kHeavyJob; };
    std::vector<WriteJob*> batch;
    const auto heavy = std::find_if(write_queue_.begin(), write_queue_.end(), is_heavy);
    const bool any_light = std::any_of(write_queue_.begin(), write_queue_.end(), [&](const WriteJob* j) { return !is_heavy(j); });
    if (heavy != write_queue_.end() && (heavy_next || !any_light)) {
      batch.push_back(*heavy);
      write_queue_.erase(heavy);
      heavy_next = false;
    } else {
      std::vector<WriteJob*> rest;
      for (WriteJob* j : write_queue_) {
        if (!is_heavy(j) && batch.size() < kMaxGroup) batch.push_back(j);
        else rest.push_back(j);
      }
      write_queue_.swap(rest);
      heavy_next = std::any_of(write_queue_.begin(), write_queue_.end(), is_heavy);
    }
    lock.unlock();
    auto conn = acquire();
    std::exception_ptr commit_error;
    try {
      conn->exec("BEGIN IMMEDIATE");
      for (WriteJob* job : batch) {
        conn->exec("SAVEPOINT job");
        try {
          (*job->fn)(*conn);
          conn->exec("RELEASE job");
        } catch (...) {
          job->error = std::current_exception();
          conn->exec("ROLLBACK TO job");
          conn->exec("RELEASE job");
        }
      }
      conn->exec("COMMIT");
    } catch (...) {
      commit_error = std::current_exception();
      try {
        conn->exec("ROLLBACK");
      } catch (...) {
      }
    }
    release(std::move(conn));
    lock.lock();
    for (WriteJob* job : batch) {
      if (commit_error) job->error = commit_error;
      job->done = true;
    }
    write_cv_.notify_all();
  }
  write_leader_ = false;
  write_cv_.notify_all();
}

}  // namespace tovrik::server::db
