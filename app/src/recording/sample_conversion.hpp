#pragma once

#include <cstdint>

namespace talko {

// The microphone's sample formats to floats in the nominal range -1.0 to 1.0, in 32-bit float
// arithmetic. Multiplying by 2^-15 is exact, so every 16-bit value has one exact float.
inline constexpr float kInv32768 = 1.0f / 32768.0f;

constexpr float sample_from_f32(float s) { return s; }
constexpr float sample_from_s16(std::int16_t s) { return static_cast<float>(s) * kInv32768; }

}  // namespace talko
