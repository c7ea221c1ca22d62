#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "recording/monotonic_clock.hpp"

namespace talko {

// Where one source's blocks belong on the recording's timeline, so that every sample lands at
// the moment it was captured and the source's length equals the time it was recorded for.
//
// Each block comes with the capture time of its first frame (from the sound server's timing, on
// the recording's clock), so a block delivered late, or a lump delivered after a stall, lands
// over the time it covers; when it is delivered does not matter. The timeline compares where a
// block belongs (elapsed capture time × frame rate) with the frames placed so far:
// - after a break (the recording's start, a device switch, a reconnect) the block goes exactly
//   where it belongs: the time before it for which nothing was captured becomes silence, and
//   whatever would overlap what is already stored (or fall before the start) is left out;
// - without a break, consecutive blocks follow each other sample by sample, and the server's
//   capture times only jitter around that; only a difference that lasts a whole drift window in
//   one direction, by more than the tolerance on average, counts: a source that stays behind its
//   capture times (nothing was captured for a while) gets the window's median lag as silence,
//   one that stays ahead (its device clock runs fast) loses the median lead from the front of
//   its next blocks; the first window after a break is a short one;
// - a step in the capture times that lasts (every block beyond the tolerance on the same side,
//   and within twice the tolerance of each other, for a tenth of a second: the server skipped
//   audio without saying so, as a PulseAudio monitor does when a playback starts on its sink and
//   the sink rewinds) is taken up at once by the median lag of its blocks, without waiting for
//   the window; one odd capture time never lasts that long, and a backlog being caught up is a
//   lag on the move, no step.
// A source whose blocks follow their capture times is passed through unchanged, frame for frame.
//
// Not thread-safe: its owner serialises the calls.
class SourceTimeline {
 public:
  using time_point = MonotonicClock::time_point;
  static constexpr std::chrono::milliseconds kTolerance{10};
  static constexpr std::chrono::milliseconds kDriftWindow{2000};
  // The first window after a break is shorter: the block placed at the break is one capture time
  // alone, and a stream's first delivery can be early or late against how it settles (a monitor
  // stream hands over its first fragments with the source's whole buffer), so what the source
  // settles to is taken up within half a second, not two.
  static constexpr std::chrono::milliseconds kSettleWindow{500};
  // How long every block must stay beyond the tolerance on one side for a step to count.
  static constexpr std::chrono::milliseconds kStepWindow{100};

  struct Placement {
    std::size_t silence_before = 0;  // frames of silence to store before the block
    std::size_t drop_front = 0;      // frames to leave out from the block's start (≤ its frames)
    friend bool operator==(const Placement&, const Placement&) = default;
  };

  // frame_rate > 0; start is the recording's start on the clock.
  SourceTimeline(std::uint32_t frame_rate, time_point start);

  // A block of `frames` frames whose first frame was captured at `captured`: what to store
  // around it.
  Placement place(std::size_t frames, time_point captured);

  // The source's next block follows a break: it is placed exactly at its capture time.
  void mark_break() { after_break_ = true; }

  // The recording ends at `end`: frames of silence that bring the source up to it (none when it
  // is not behind).
  std::size_t pad_to(time_point end);

  // Frames stored so far, silence included.
  std::uint64_t frames_placed() const { return placed_; }

 private:
  // An even sample of a window's lags, of one size however many blocks the window has, for
  // their median: a glitch of one capture time does not move it (it moves a mean by its size
  // over the count), and it does not leave the jitter's spread uncorrected (as the least lag
  // would: a monitor's small fragments after a rewind spread over 10 ms).
  class LagSample {
   public:
    void clear();
    void add(std::int64_t lag);
    std::int64_t median() const;

   private:
    static constexpr std::size_t kSize = 32;
    std::array<std::int64_t, kSize> lags_{};
    std::size_t count_ = 0;
    std::uint64_t seen_ = 0;
    std::uint64_t stride_ = 1;  // every stride-th lag is kept
  };

  std::int64_t frames_at(time_point t) const;
  void start_window(time_point t, std::chrono::milliseconds length);
  // Moves the source by `lag` frames: silence before this block, or frames left out of it and
  // the next ones.
  void correct(std::int64_t lag, std::size_t frames, Placement& p);

  std::uint32_t frame_rate_;
  time_point start_;
  std::int64_t tolerance_frames_;
  bool after_break_ = true;
  std::uint64_t placed_ = 0;
  std::uint64_t pending_drop_ = 0;  // frames still to leave out of the coming blocks
  time_point window_start_{};
  std::chrono::milliseconds window_length_ = kSettleWindow;
  std::int64_t window_min_lag_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t window_max_lag_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t window_lag_sum_ = 0;
  std::int64_t window_blocks_ = 0;
  LagSample window_lags_;
  int step_side_ = 0;  // +1 every block since step_start_ behind its capture time, −1 ahead
  time_point step_start_{};
  std::int64_t step_min_lag_ = 0, step_max_lag_ = 0;
  LagSample step_lags_;
};

}  // namespace talko
