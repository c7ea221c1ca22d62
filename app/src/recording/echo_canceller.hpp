#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace talko {

// Removes from the microphone (the near end) what it hears of the speakers, with the system
// audio (the far end) as the reference. Both are mono 48 kHz and are handed over in 10 ms
// frames taken at the same position of the recording's timeline. One engine behind it today;
// the interface is what the mixer sees, so a later engine can take its place.
//
// Threads: made, fed and destroyed on one thread, the recording's mixer (never a sound server's
// thread), one frame after another in timeline order; an engine needs no lock of its own. It
// must keep well ahead of real time and never wait on anything (a lock, the disk, a server).
class EchoCanceller {
 public:
  static constexpr std::size_t kFrameSamples = 480;

  virtual ~EchoCanceller() = default;

  // cleaned receives the near frame without the echo; it may be the near frame's own memory.
  // An error (its text says why, for the log) means the engine is broken for good: what it wrote
  // into `cleaned` is not used, the caller passes this frame and every later one through
  // untouched, and process() is not called again.
  virtual std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                                   std::span<const float, kFrameSamples> near,
                                                   std::span<float, kFrameSamples> cleaned) = 0;
};

}  // namespace talko
