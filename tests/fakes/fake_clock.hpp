#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "recording/monotonic_clock.hpp"

namespace talko::testing {

// A monotonic clock that moves only when the test says so.
class FakeClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const noexcept override { return std::chrono::nanoseconds(ns_.load()); }
  void advance(std::chrono::nanoseconds by) { ns_ += by.count(); }

 private:
  std::atomic<std::int64_t> ns_{1'000'000'000};  // not zero: nothing may take the epoch as "never"
};

}  // namespace talko::testing
