#include "recording/monotonic_clock.hpp"

namespace talko {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const noexcept override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
};

}  // namespace

const MonotonicClock& steady_monotonic_clock() noexcept {
  static const SteadyClock clock;
  return clock;
}

}  // namespace talko
