/*
 * Provides the process-wide clock as one function-local static, which the language initializes
 * once even when several threads ask first.
 */
#include "recording/monotonic_clock.hpp"

namespace talko {
namespace {

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const MonotonicClock& steady_monotonic_clock() {
  static const SteadyMonotonicClock clock;
  return clock;
}

}  // namespace talko
