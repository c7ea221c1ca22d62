#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "recording/monotonic_clock.hpp"

namespace talko {

// Where one source's blocks belong on the recording's timeline, so that the source's length
// always equals the time it has been recorded for.
//
// The timeline counts the frames placed so far and compares them with the frames due by each
// block's arrival (elapsed time × frame rate). Two kinds of correction keep them together:
// - after a break (the recording's start, a device switch, a reconnect) the gap up to the first
//   block's arrival is filled with silence at once, so the block lands where it was heard;
// - without a break, arrival times jitter (a late wake-up, a lump after a busy moment), so only
//   the smallest lag seen over a drift window counts: a source that stays more than the
//   tolerance behind gets that much silence, one that stays ahead (its device clock runs fast)
//   loses that many frames from the front of its next blocks.
// A source whose blocks arrive on time is passed through unchanged, frame for frame.
//
// Not thread-safe: its owner serialises the calls.
class SourceTimeline {
 public:
  using time_point = MonotonicClock::time_point;
  static constexpr std::chrono::milliseconds kTolerance{10};
  static constexpr std::chrono::milliseconds kDriftWindow{2000};

  struct Placement {
    std::size_t silence_before = 0;  // frames of silence to store before the block
    std::size_t drop_front = 0;      // frames to leave out from the block's start (≤ its frames)
    friend bool operator==(const Placement&, const Placement&) = default;
  };

  // frame_rate > 0; start is the recording's start on the clock.
  SourceTimeline(std::uint32_t frame_rate, time_point start);

  // A block of `frames` frames has arrived at `arrival`: what to store around it.
  Placement place(std::size_t frames, time_point arrival);

  // The source's next block follows a break: it is placed at its arrival time.
  void mark_break() { after_break_ = true; }

  // The recording ends at `end`: frames of silence that bring the source up to it (none when it
  // is not behind).
  std::size_t pad_to(time_point end);

  // Frames stored so far, silence included.
  std::uint64_t frames_placed() const { return placed_; }

 private:
  std::int64_t due_frames(time_point t) const;
  void start_window(time_point t);

  std::uint32_t frame_rate_;
  time_point start_;
  std::int64_t tolerance_frames_;
  bool after_break_ = true;
  std::uint64_t placed_ = 0;
  std::uint64_t pending_drop_ = 0;  // frames still to leave out of the coming blocks
  time_point window_start_{};
  std::int64_t window_min_lag_ = std::numeric_limits<std::int64_t>::max();
};

}  // namespace talko
