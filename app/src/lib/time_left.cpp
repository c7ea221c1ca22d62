#include "lib/time_left.hpp"

#include <cmath>

namespace talko {

std::optional<std::uint64_t> TimeLeft::update(std::uint64_t sent, std::uint64_t total, time_point at) {
  if (count_ > 0 && sent < samples_[(first_ + count_ - 1) % kRing].sent) count_ = 0;
  if (count_ == 0 || at - samples_[(first_ + count_ - 1) % kRing].at >= kSpacing) {
    if (count_ == kRing) {
      first_ = (first_ + 1) % kRing;
      --count_;
    }
    samples_[(first_ + count_) % kRing] = {at, sent};
    ++count_;
  }
  // From the last sample older than the window on: the rate spans at least the window once
  // the upload has run that long.
  while (count_ > 2 && at - samples_[(first_ + 1) % kRing].at >= kWindow) {
    first_ = (first_ + 1) % kRing;
    --count_;
  }
  if (sent >= total) return 0;
  const Sample& oldest = samples_[first_];
  const std::chrono::duration<double> span = at - oldest.at;
  if (span < kKnownAfter || sent <= oldest.sent) return std::nullopt;
  const double rate = static_cast<double>(sent - oldest.sent) / span.count();
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(total - sent) / rate));
}

}  // namespace talko
