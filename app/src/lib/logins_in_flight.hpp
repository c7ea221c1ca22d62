#pragma once

#include <mutex>
#include <stop_token>

namespace talko {

// The logins under way, so the user can give them up: each login takes the token of the current
// round, and cancel() stops that round and begins a new one for the logins to come. Thread-safe;
// the lock is a leaf, held to copy or swap.
class LoginsInFlight {
 public:
  std::stop_token token() const {
    std::lock_guard lock(mutex_);
    return round_.get_token();
  }

  void cancel() {
    std::stop_source ended;
    {
      std::lock_guard lock(mutex_);
      std::swap(ended, round_);
    }
    // Outside the lock: the stop runs the logins' callbacks.
    ended.request_stop();
  }

 private:
  mutable std::mutex mutex_;
  std::stop_source round_;
};

}  // namespace talko
