#pragma once

#include <cstdint>

namespace talko {

// Sample conversions of the microphone formats to floats. Multiplying by 2^-15 is exact.
inline constexpr float kInv32768 = 1.0f / 32768.0f;

constexpr float sample_from_s16(std::int16_t s) { return static_cast<float>(s) * kInv32768; }
constexpr float sample_from_u16(std::uint16_t u) { return (static_cast<float>(u) - 32768.0f) * kInv32768; }

}  // namespace talko
