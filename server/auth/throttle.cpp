/*
 * Tracks login attempts per name in one mutex-guarded map. admit or try_admit reserves a check
 * slot before the password test; settle frees it, records the outcome and wakes every waiter in
 * admit. When a new name would exceed the bound, evict_locked first drops idle names.
 */
#include "server/auth/throttle.h"

#include <algorithm>
#include <vector>

namespace tovrik::server::auth {

LoginThrottle::LoginThrottle(int free_attempts, Clock::duration base_delay, Clock::duration max_delay,
                             size_t max_names)
    : free_attempts_(std::max(free_attempts, 1)),
      base_delay_(base_delay),
      max_delay_(max_delay),
      max_names_(std::max<size_t>(max_names, 1)) {}

LoginThrottle::Admission LoginThrottle::admit(const std::string& login_name) {
  std::unique_lock lock(mutex_);
  // One deadline covers all wake-ups, so notices for other names cannot stretch the wait past five
  // seconds.
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    const Admission a = try_admit_locked(login_name, Clock::now());
    if (a != Admission::kBusy) return a;
    if (settled_.wait_until(lock, give_up) == std::cv_status::timeout) return Admission::kRefused;
  }
}

LoginThrottle::Admission LoginThrottle::try_admit(const std::string& login_name, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return try_admit_locked(login_name, now);
}

LoginThrottle::Admission LoginThrottle::try_admit_locked(const std::string& login_name, Clock::time_point now) {
  auto it = entries_.find(login_name);
  if (it == entries_.end()) {
    if (entries_.size() >= max_names_) evict_locked(now);
    it = entries_.emplace(login_name, Entry{}).first;
  }
  Entry& e = it->second;
  e.last_seen = now;
  if (now < e.blocked_until) return Admission::kRefused;
  // With 5 free attempts and 3 failures, 2 checks may run at once; from 4 failures on, only 1 may.
  const int slots = std::max(free_attempts_ - e.failures, 1);
  if (e.in_flight >= slots) return Admission::kBusy;
  ++e.in_flight;
  return Admission::kAdmitted;
}

void LoginThrottle::settle(const std::string& login_name, bool success, Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(login_name);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    e.in_flight = std::max(e.in_flight - 1, 0);
    if (success) {
      e.failures = 0;
      e.blocked_until = {};
      // The record is kept while another check of the name is still running, so that check's
      // settle still finds it.
      if (e.in_flight == 0) entries_.erase(it);
    } else {
      ++e.failures;
      if (e.failures >= free_attempts_) {
        // With 5 free attempts and a 1 s base, the 5th failure blocks 1 s, the 6th 2 s and the
        // 13th 256 s; the 14th reaches the 5-minute cap. The limit of 20 bounds the shift.
        const int doublings = std::min(e.failures - free_attempts_, 20);
        auto delay = base_delay_ * (int64_t{1} << doublings);
        if (delay > max_delay_) delay = max_delay_;
        e.blocked_until = now + delay;
      }
    }
  }
  settled_.notify_all();
}

size_t LoginThrottle::names_on_record() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Forgets the least recently seen tenth of the names that hold nothing: no check running, no
// block in force, and (for names past their free attempts) a block that lapsed long enough ago.
void LoginThrottle::evict_locked(Clock::time_point now) {
  std::vector<std::pair<Clock::time_point, const std::string*>> candidates;
  for (const auto& [name, e] : entries_) {
    if (e.in_flight > 0 || now < e.blocked_until) continue;
    if (e.failures >= free_attempts_ && now < e.blocked_until + max_delay_) continue;
    candidates.emplace_back(e.last_seen, &name);
  }
  const size_t drop = std::min(candidates.size(), std::max<size_t>(max_names_ / 10, 1));
  // Pairs sort by last_seen first, so the oldest go. Names are copied out before erasing because
  // the pointers refer to map keys that erase destroys.
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<long>(drop), candidates.end());
  std::vector<std::string> names;
  for (size_t i = 0; i < drop; ++i) names.push_back(*candidates[i].second);
  for (const auto& n : names) entries_.erase(n);
}

}  // namespace tovrik::server::auth
