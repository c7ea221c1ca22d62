/*
 * Keeps the pauses as an ordered list without overlaps, in which an open stretch carries -1 as its
 * end. pause() appends such an entry and resume() closes it, so the two have to alternate; a call
 * out of turn changes nothing. paused_seconds() and kept() read that list under the same mutex,
 * one summing time and the other cutting sample ranges.
 */
#include "recording/paused_stretches.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talko {
namespace {

bool open(double to) { return to < 0; }

}  // namespace

bool PausedStretches::pause(double at) {
  std::lock_guard lock(mutex_);
  if (!stretches_.empty() && open(stretches_.back().to)) return false;
  // Never before the end of the last stretch: the timeline only goes forward.
  if (!stretches_.empty()) at = std::max(at, stretches_.back().to);
  stretches_.push_back({at, -1});
  return true;
}

bool PausedStretches::resume(double at) {
  std::lock_guard lock(mutex_);
  if (stretches_.empty() || !open(stretches_.back().to)) return false;
  stretches_.back().to = std::max(at, stretches_.back().from);
  return true;
}

bool PausedStretches::paused() const {
  std::lock_guard lock(mutex_);
  return !stretches_.empty() && open(stretches_.back().to);
}

double PausedStretches::paused_seconds(double now) const {
  std::lock_guard lock(mutex_);
  double total = 0;
  for (const Stretch& s : stretches_) {
    // Stretches after `now` count nothing: the recording's time at a moment in the past.
    const double to = open(s.to) ? now : std::min(s.to, now);
    // The clamp gives zero for a stretch that begins after `now`, where the difference is
    // negative.
    total += std::max(0.0, to - s.from);
  }
  return total;
}

std::vector<PausedStretches::Range> PausedStretches::kept(std::uint64_t first, std::size_t count,
                                                          double frame_rate, unsigned channels) const {
  const std::uint64_t end = first + count;
  const auto sample_at = [&](double seconds) {
    // Rounds to a whole frame before multiplying by the channels, so a cut cannot split a frame.
    return static_cast<std::uint64_t>(std::llround(std::max(0.0, seconds) * frame_rate)) * channels;
  };
  std::vector<Range> out;
  std::uint64_t from = first;
  {
    std::lock_guard lock(mutex_);
    // At 10 frames a second with two channels, a stretch from 1 s to 2 s cuts samples 20 to 40, so
    // 50 samples from 0 leave {0, 20} and {40, 50}.
    for (const Stretch& s : stretches_) {
      const std::uint64_t cut_begin = sample_at(s.from);
      const std::uint64_t cut_end = open(s.to) ? std::numeric_limits<std::uint64_t>::max() : sample_at(s.to);
      if (cut_end <= from) continue;
      if (cut_begin >= end) break;
      if (cut_begin > from) out.push_back({from, cut_begin});
      from = cut_end;
      if (from >= end) break;
    }
  }
  if (from < end) out.push_back({from, end});
  return out;
}

}  // namespace talko
