#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tovrik::server::jobs {

// Runs one job at start and then every `period` on its own thread until stopped.
class PeriodicJob {
 public:
  PeriodicJob(std::chrono::seconds period, std::function<void()> job);
  ~PeriodicJob();
  PeriodicJob(const PeriodicJob&) = delete;
  PeriodicJob& operator=(const PeriodicJob&) = delete;

  void stop();

 private:
  std::chrono::seconds period_;
  std::function<void()> job_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovrik::server::jobs
