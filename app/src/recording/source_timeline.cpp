#include "recording/source_timeline.hpp"

#include <algorithm>
#include <cstdlib>

namespace talko {
SourceTimeline::SourceTimeline(std::uint32_t frame_rate, time_point start)
    : frame_rate_(frame_rate),
      start_(start),
      tolerance_frames_(static_cast<std::int64_t>(frame_rate) * kTolerance.count() / 1000) {}

std::int64_t SourceTimeline::frames_at(time_point t) const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
  // Whole seconds apart from the rest, so ns × rate never overflows however long the recording.
  const std::int64_t rate = frame_rate_;
  return ns / 1'000'000'000 * rate + ns % 1'000'000'000 * rate / 1'000'000'000;
}

void SourceTimeline::start_window(time_point t, std::chrono::milliseconds length) {
  window_start_ = t;
  window_length_ = length;
  window_min_lag_ = std::numeric_limits<std::int64_t>::max();
  window_max_lag_ = std::numeric_limits<std::int64_t>::min();
  window_lag_sum_ = 0;
  window_blocks_ = 0;
  step_side_ = 0;
  step_start_ = t;
}

SourceTimeline::Placement SourceTimeline::place(std::size_t frames, time_point captured) {
  Placement p;
  const auto n = static_cast<std::int64_t>(frames);
  // How far the block's start lies after the end of what is stored (negative: it overlaps).
  const std::int64_t lag = frames_at(captured) - static_cast<std::int64_t>(placed_);

  if (after_break_) {
    after_break_ = false;
    pending_drop_ = 0;
    start_window(captured, kSettleWindow);
    if (lag > 0) p.silence_before = static_cast<std::size_t>(lag);
    if (lag < 0) p.drop_front = static_cast<std::size_t>(std::min(-lag, n));
    placed_ += p.silence_before + (frames - p.drop_front);
    return p;
  }

  if (pending_drop_ > 0) {
    p.drop_front = static_cast<std::size_t>(std::min<std::uint64_t>(pending_drop_, frames));
    pending_drop_ -= p.drop_front;
  }
  // Measured where the kept part of the block starts.
  const std::int64_t kept_lag = lag + static_cast<std::int64_t>(p.drop_front);
  window_min_lag_ = std::min(window_min_lag_, kept_lag);
  window_max_lag_ = std::max(window_max_lag_, kept_lag);
  window_lag_sum_ += kept_lag;
  ++window_blocks_;
  const int side = kept_lag > tolerance_frames_ ? 1 : kept_lag < -tolerance_frames_ ? -1 : 0;
  if (side == 0 || side != step_side_ || p.drop_front > 0) {
    // In place, on the other side, or a lead still being dropped: no step under way.
    step_side_ = p.drop_front > 0 ? 0 : side;
    step_start_ = captured;
    step_least_lag_ = kept_lag;
  }
  // By the least lag of the step's blocks: every one of them was at least that far, and a
  // timing glitch on the same side cannot make it more.
  if (std::abs(kept_lag) < std::abs(step_least_lag_)) step_least_lag_ = kept_lag;
  if (step_side_ != 0 && captured - step_start_ >= kStepWindow) {
    correct(step_least_lag_, frames, p);
    start_window(captured, kDriftWindow);
  } else if (captured - window_start_ >= window_length_) {
    // When the window's mean is beyond the tolerance and every block of it was on the same
    // side, by the least lag among them: one glitch in the window cannot make the move larger
    // than the source is off (and the move then overshoot into a lead).
    const std::int64_t mean = window_lag_sum_ / window_blocks_;
    if (mean > tolerance_frames_ && window_min_lag_ > 0) correct(window_min_lag_, frames, p);
    if (mean < -tolerance_frames_ && window_max_lag_ < 0) correct(window_max_lag_, frames, p);
    start_window(captured, kDriftWindow);
  }
  placed_ += p.silence_before + (frames - p.drop_front);
  return p;
}

void SourceTimeline::correct(std::int64_t lag, std::size_t frames, Placement& p) {
  if (lag > 0) {
    p.silence_before = static_cast<std::size_t>(lag);
  } else {
    pending_drop_ += static_cast<std::uint64_t>(-lag);
    const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(pending_drop_, frames - p.drop_front));
    p.drop_front += more;
    pending_drop_ -= more;
  }
}

std::size_t SourceTimeline::pad_to(time_point end) {
  const std::int64_t behind = frames_at(end) - static_cast<std::int64_t>(placed_);
  if (behind <= 0) return 0;
  placed_ += static_cast<std::uint64_t>(behind);
  return static_cast<std::size_t>(behind);
}

}  // namespace talko
