#pragma once

#include <chrono>

namespace talko {

// The time a recording's meters and timer read. Only differences between two readings mean
// anything. Any thread; now() never blocks. Tests pass a clock they move by hand.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::nanoseconds now() const noexcept = 0;
};

// The system's steady clock; lives for the whole process.
const MonotonicClock& steady_monotonic_clock() noexcept;

}  // namespace talko
