#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "recording/captured_audio.hpp"

namespace talko {

// Linear-interpolation resampler: positions in doubles, interpolation in floats, no filtering.
// Returns a copy of the input when it is empty or the rates are equal. from_rate must not be 0.
std::vector<float> resample_linear(const std::vector<float>& samples, std::uint32_t from_rate,
                                   std::uint32_t to_rate);

// Folds the microphone to mono, brings it to OUTPUT_RATE, adds the system audio, and encodes
// the mix as a mono 16-bit 48 kHz WAV file in memory. Fails with "Запись слишком короткая"
// below MIN_MIX_SAMPLES, or with the WAV writer's text.
std::expected<std::vector<std::uint8_t>, std::string> mix_to_wav(CapturedAudio audio);

}  // namespace talko
