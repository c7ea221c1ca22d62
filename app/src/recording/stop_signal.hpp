#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace talko {

// The recording's stop flag. Set once, from false to true. Capture threads look at it every
// STOP_POLL_INTERVAL, and are also woken the moment it is set so a stop does not wait out a poll.
class StopSignal {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      flag_.store(true, std::memory_order_relaxed);
    }
    cv_.notify_all();
  }
  bool is_set() const { return flag_.load(std::memory_order_relaxed); }

  // Sleeps until the flag is set or the interval has passed; answers is_set().
  bool wait_for(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, interval, [this] { return is_set(); });
  }

 private:
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace talko
