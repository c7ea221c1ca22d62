#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace talko {

// The recording's stop flag. Goes from false to true when the user stops (Recording::stop), at
// finish_capture, or when a start fails half-way; setting it again changes nothing. Capture
// threads look at it every STOP_POLL_INTERVAL and are also woken the moment it is set, so a stop
// does not wait out a poll. The sound-server side gets it as a std::stop_token, so a stream
// still being opened gives up at once too.
class StopSignal {
 public:
  void set() {
    // Callbacks registered on the token (the sound server's waits) run here, on this thread.
    source_.request_stop();
    // Taking the lock orders this with a waiter between its look and its sleep: it either sees
    // the flag or is asleep and gets the notification.
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }

  bool is_set() const { return source_.stop_requested(); }

  std::stop_token token() const { return source_.get_token(); }

  // Sleeps until the flag is set or the interval has passed; answers is_set().
  bool wait_for(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, interval, [this] { return is_set(); });
  }

 private:
  std::stop_source source_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace talko
