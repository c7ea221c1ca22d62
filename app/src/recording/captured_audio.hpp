#pragma once

#include <cstdint>
#include <vector>

namespace talko {

// What a finished recording hands to the mixdown. Moved, never copied: an hour of audio is
// hundreds of megabytes.
struct CapturedAudio {
  std::vector<float> mic_samples;  // interleaved frames of mic_channels samples at mic_rate
  std::uint32_t mic_rate = 48000;
  std::uint16_t mic_channels = 1;
  std::vector<float> sys_samples;  // mono at OUTPUT_RATE
};

}  // namespace talko
