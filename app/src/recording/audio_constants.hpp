#pragma once

#include <chrono>
#include <cstdint>

namespace talko {

inline constexpr std::uint32_t OUTPUT_RATE = 48000;    // Hz, of the mix and of the system audio
inline constexpr std::size_t MIN_MIX_SAMPLES = 24000;  // half a second at OUTPUT_RATE
inline constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{100};

}  // namespace talko
