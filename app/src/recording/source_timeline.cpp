#include "recording/source_timeline.hpp"

#include <algorithm>
#include <cstdlib>

namespace talko {

void SourceTimeline::LagSample::clear() {
  count_ = 0;
  seen_ = 0;
  stride_ = 1;
}

void SourceTimeline::LagSample::add(std::int64_t lag) {
  if (seen_++ % stride_ != 0) return;
  if (count_ == kSize) {
    // Keeps every second one, and takes every second one of those to come.
    for (std::size_t i = 0; i < kSize / 2; ++i) lags_[i] = lags_[2 * i];
    count_ = kSize / 2;
    stride_ *= 2;
    if ((seen_ - 1) % stride_ != 0) return;
  }
  lags_[count_++] = lag;
}

std::int64_t SourceTimeline::LagSample::median() const {
  if (count_ == 0) return 0;
  std::array<std::int64_t, kSize> sorted = lags_;
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
  std::sort(sorted.begin(), end);
  // Of an even count, the middle one nearer zero: a young step closed by a glitch's own capture
  // time (two lags, the glitch one of them) moves by the other.
  const std::int64_t low = sorted[(count_ - 1) / 2], high = sorted[count_ / 2];
  return std::abs(low) <= std::abs(high) ? low : high;
}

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
  window_lags_.clear();
  step_side_ = 0;
  step_start_ = t;
  step_lags_.clear();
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
  window_lags_.add(kept_lag);
  const int side = kept_lag > tolerance_frames_ ? 1 : kept_lag < -tolerance_frames_ ? -1 : 0;
  const bool moving =
      step_side_ != 0 &&
      std::max(step_max_lag_, kept_lag) - std::min(step_min_lag_, kept_lag) > 2 * tolerance_frames_;
  if (side == 0 || side != step_side_ || p.drop_front > 0 || moving) {
    // In place, on the other side, a lead still being dropped, or a lag on the move (a backlog
    // that reaches us a fragment at a time after a stall, each placed as if just captured, is
    // caught up faster than real time): no step under way, or a new one from here.
    step_side_ = p.drop_front > 0 ? 0 : side;
    step_start_ = captured;
    step_lags_.clear();
    step_min_lag_ = step_max_lag_ = kept_lag;
  }
  if (step_side_ != 0) {
    step_lags_.add(kept_lag);
    step_min_lag_ = std::min(step_min_lag_, kept_lag);
    step_max_lag_ = std::max(step_max_lag_, kept_lag);
  }
  if (step_side_ != 0 && captured - step_start_ >= kStepWindow) {
    correct(step_lags_.median(), frames, p);
    start_window(captured, kDriftWindow);
  } else if (captured - window_start_ >= window_length_) {
    // When the window's mean is beyond the tolerance and every block of it was on the same
    // side, by the median lag: one glitch in the window cannot make the move larger than the
    // source is off (and the move then overshoot into a lead).
    const std::int64_t mean = window_lag_sum_ / window_blocks_;
    if ((mean > tolerance_frames_ && window_min_lag_ > 0) ||
        (mean < -tolerance_frames_ && window_max_lag_ < 0))
      correct(window_lags_.median(), frames, p);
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
