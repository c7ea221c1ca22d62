#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace talko {

// The stretches of a recording during which it was paused, in seconds on its timeline (from its
// start). Whatever a source captured for a paused stretch is left out of the meeting, so the
// file is the recorded stretches joined; the timer counts only those.
//
// Thread-safe: the command thread pauses and resumes, the mixer asks which samples to keep, the
// window's thread reads the clock. The lock is a leaf, held for a few comparisons.
class PausedStretches {
 public:
  // Pauses at `at` seconds; false when already paused (nothing changes).
  bool pause(double at);
  // Resumes at `at` seconds; false when not paused.
  bool resume(double at);

  bool paused() const;
  // Seconds spent paused up to `now`, which may lie in the past (an open pause counts up to `now`).
  double paused_seconds(double now) const;

  // A range of samples to keep, as indices into the source's sample stream.
  struct Range {
    std::uint64_t begin;
    std::uint64_t end;
    friend bool operator==(const Range&, const Range&) = default;
  };
  // The parts of the `count` samples from `first` on that lie outside every paused stretch, for
  // a source of `frame_rate` frames a second with `channels` interleaved samples a frame; a
  // stretch's edges fall on frame boundaries. An open pause covers everything after its start.
  std::vector<Range> kept(std::uint64_t first, std::size_t count, double frame_rate, unsigned channels) const;

 private:
  struct Stretch {
    double from;
    double to;  // negative while the pause is still on
  };
  mutable std::mutex mutex_;
  std::vector<Stretch> stretches_;  // in order; only the last may be open
};

}  // namespace talko
