/*
 * Runs a job on its own thread once at construction and then after each wait of period, releasing
 * the lock while the job runs. stop sets the flag, wakes the wait and joins; a second stop finds
 * nothing to join.
 */
#include "server/jobs/scheduler.h"

#include <spdlog/spdlog.h>

namespace tovrik::server::jobs {

PeriodicJob::PeriodicJob(std::chrono::seconds period, std::function<void()> job)
    : period_(period), job_(std::move(job)) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      try {
        job_();
      } catch (const std::exception& e) {
        spdlog::error("scheduled job failed: {}", e.what());
      }
      lock.lock();
      cv_.wait_for(lock, period_, [this] { return stopping_; });
    }
  });
}

PeriodicJob::~PeriodicJob() { stop(); }

void PeriodicJob::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovrik::server::jobs
