#include "server/auth/throttle.h"

namespace tovrik::server::auth {

LoginThrottle::LoginThrottle(int free_attempts, Clock::duration base_delay, Clock::duration max_delay)
    : free_attempts_(free_attempts), base_delay_(base_delay), max_delay_(max_delay) {}

bool LoginThrottle::allow(const std::string& login_name, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(login_name);
  return it == entries_.end() || now >= it->second.blocked_until;
}

void LoginThrottle::record_failure(const std::string& login_name, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (entries_.size() > 100000) entries_.clear();  // bound memory under a flood of names
  Entry& e = entries_[login_name];
  ++e.failures;
  if (e.failures >= free_attempts_) {
    const int doublings = std::min(e.failures - free_attempts_, 20);
    auto delay = base_delay_ * (int64_t{1} << doublings);
    if (delay > max_delay_) delay = max_delay_;
    e.blocked_until = now + delay;
  }
}

void LoginThrottle::record_success(const std::string& login_name) {
  std::lock_guard lock(mutex_);
  entries_.erase(login_name);
}

}  // namespace tovrik::server::auth
