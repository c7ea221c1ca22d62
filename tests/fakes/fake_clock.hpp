#pragma once

#include <chrono>
#include <mutex>

#include "recording/monotonic_clock.hpp"

namespace talko::testing {

// A clock the test moves by hand; it stands still until then, so a recording's timeline adds or
// drops nothing while the test pushes blocks without moving it. It starts an hour after the
// epoch: nothing may take the epoch as "never".
class FakeClock final : public MonotonicClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  time_point now_{std::chrono::hours(1)};
};

}  // namespace talko::testing
