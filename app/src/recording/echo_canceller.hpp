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
class EchoCanceller {
 public:
  static constexpr std::size_t kFrameSamples = 480;

  virtual ~EchoCanceller() = default;

  // cleaned receives the near frame without the echo; it may be the near frame's own memory.
  virtual std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                                   std::span<const float, kFrameSamples> near,
                                                   std::span<float, kFrameSamples> cleaned) = 0;
};

}  // namespace talko
