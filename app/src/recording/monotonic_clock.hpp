#pragma once

#include <chrono>

namespace talko {

// The clock a recording's timeline, meters and timer are measured against. Any thread may call
// now(); it never goes backwards and never blocks. Tests substitute a clock they advance by hand.
class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;
};

// std::chrono::steady_clock, shared by every recording; lives for the whole process.
const MonotonicClock& steady_monotonic_clock();

}  // namespace talko
