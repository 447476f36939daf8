#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tovrik::server::auth {

// Slows guessing of a team password. An attempt counts from the moment it is admitted, before
// the slow password check, so parallel guesses cannot all slip past: a name runs at most as many
// checks at once as it has free attempts left, and one at a time once those are spent. From the
// failure that spends the last free attempt on, the name is refused for a delay that doubles
// with each further failure (capped). A success clears the name. The record is bounded: past
// `max_names` the least recently seen names with nothing against them are forgotten first, and
// a name is never forgotten while it is blocked or being checked.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Admission { kAdmitted, kRefused, kBusy };

  explicit LoginThrottle(int free_attempts = 5, Clock::duration base_delay = std::chrono::seconds(1),
                         Clock::duration max_delay = std::chrono::minutes(5), size_t max_names = 100000);

  // Admits an attempt or refuses it; waits (a few seconds at most) while other checks of the
  // same name are running. An admitted attempt must be settled.
  Admission admit(const std::string& login_name);
  // Does not wait: kBusy when the name's checks are all in use.
  Admission try_admit(const std::string& login_name, Clock::time_point now = Clock::now());
  void settle(const std::string& login_name, bool success, Clock::time_point now = Clock::now());

  size_t names_on_record();

 private:
  struct Entry {
    int failures = 0;  // settled failures
    int in_flight = 0;
    Clock::time_point blocked_until{};
    Clock::time_point last_seen{};
  };
  Admission try_admit_locked(const std::string& login_name, Clock::time_point now);
  void evict_locked(Clock::time_point now);

  int free_attempts_;
  Clock::duration base_delay_;
  Clock::duration max_delay_;
  size_t max_names_;
  std::mutex mutex_;
  std::condition_variable settled_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tovrik::server::auth
