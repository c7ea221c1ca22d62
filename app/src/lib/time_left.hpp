#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "recording/monotonic_clock.hpp"

namespace talko {

// How long an upload still needs, from how fast the bytes the service has received moved
// lately: a link whose speed changes is followed within a few seconds, and one that stopped
// moving has no estimate rather than an endless one.
//
// Not thread-safe: an upload's progress reports (one at a time) own it.
class TimeLeft {
 public:
  using time_point = MonotonicClock::time_point;
  // The rate is that of the last kWindow of reports, known once they span kKnownAfter.
  static constexpr std::chrono::seconds kWindow{5};
  static constexpr std::chrono::seconds kKnownAfter{2};

  // `sent` of `total` bytes at `at`: the whole seconds still needed, rounded up (0 once all is
  // sent); none while the rate is not known (too early, or nothing moved within the window).
  // A `sent` smaller than the last one starts over (a redirect sends the body again).
  std::optional<std::uint64_t> update(std::uint64_t sent, std::uint64_t total, time_point at);

 private:
  struct Sample {
    time_point at;
    std::uint64_t sent;
  };
  // One sample per kSpacing at most: the window's samples fit the ring.
  static constexpr std::chrono::milliseconds kSpacing{250};
  static constexpr std::size_t kRing = kWindow / kSpacing + 2;

  std::array<Sample, kRing> samples_{};
  std::size_t first_ = 0;  // the oldest sample kept
  std::size_t count_ = 0;
};

}  // namespace talko
