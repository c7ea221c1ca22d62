#include "recording/source_timeline.hpp"

#include <algorithm>

namespace talko {
SourceTimeline::SourceTimeline(std::uint32_t frame_rate, time_point start)
    : frame_rate_(frame_rate),
      start_(start),
      tolerance_frames_(static_cast<std::int64_t>(frame_rate) * kTolerance.count() / 1000) {}

std::int64_t SourceTimeline::due_frames(time_point t) const {
  if (t <= start_) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
  // Whole seconds apart from the rest, so ns × rate never overflows however long the recording.
  const std::int64_t rate = frame_rate_;
  return ns / 1'000'000'000 * rate + ns % 1'000'000'000 * rate / 1'000'000'000;
}

void SourceTimeline::start_window(time_point t) {
  window_start_ = t;
  window_min_lag_ = std::numeric_limits<std::int64_t>::max();
}

SourceTimeline::Placement SourceTimeline::place(std::size_t frames, time_point arrival) {
  Placement p;
  const std::int64_t due = due_frames(arrival);
  const auto n = static_cast<std::int64_t>(frames);

  if (after_break_) {
    // Nothing arrived during the break: the block ends now, and silence fills up to its start.
    // A block that overshoots is left to the drift window, which only acts on a lasting lead.
    after_break_ = false;
    pending_drop_ = 0;
    start_window(arrival);
    const std::int64_t gap = due - static_cast<std::int64_t>(placed_) - n;
    if (gap > 0) p.silence_before = static_cast<std::size_t>(gap);
    placed_ += p.silence_before + frames;
    return p;
  }

  if (pending_drop_ > 0) {
    p.drop_front = static_cast<std::size_t>(std::min<std::uint64_t>(pending_drop_, frames));
    pending_drop_ -= p.drop_front;
  }
  const std::int64_t lag =
      due - static_cast<std::int64_t>(placed_) - (n - static_cast<std::int64_t>(p.drop_front));
  window_min_lag_ = std::min(window_min_lag_, lag);
  if (arrival - window_start_ >= kDriftWindow) {
    if (window_min_lag_ > tolerance_frames_) {
      p.silence_before = static_cast<std::size_t>(window_min_lag_);
    } else if (window_min_lag_ < -tolerance_frames_) {
      pending_drop_ += static_cast<std::uint64_t>(-window_min_lag_);
      const auto more =
          static_cast<std::size_t>(std::min<std::uint64_t>(pending_drop_, frames - p.drop_front));
      p.drop_front += more;
      pending_drop_ -= more;
    }
    start_window(arrival);
  }
  placed_ += p.silence_before + (frames - p.drop_front);
  return p;
}

std::size_t SourceTimeline::pad_to(time_point end) {
  const std::int64_t behind = due_frames(end) - static_cast<std::int64_t>(placed_);
  if (behind <= 0) return 0;
  placed_ += static_cast<std::uint64_t>(behind);
  return static_cast<std::size_t>(behind);
}

}  // namespace talko
