#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace tovrik::server::auth {

// Slows guessing of a team password: after a few failed logins for one login name, further
// attempts for that name are refused until a delay has passed; the delay doubles with every
// failure (capped). A success clears the name's record.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoginThrottle(int free_attempts = 5, Clock::duration base_delay = std::chrono::seconds(1),
                         Clock::duration max_delay = std::chrono::minutes(5));

  // False when an attempt for this name must be refused now.
  bool allow(const std::string& login_name, Clock::time_point now = Clock::now());
  void record_failure(const std::string& login_name, Clock::time_point now = Clock::now());
  void record_success(const std::string& login_name);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point blocked_until{};
  };
  int free_attempts_;
  Clock::duration base_delay_;
  Clock::duration max_delay_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace tovrik::server::auth
