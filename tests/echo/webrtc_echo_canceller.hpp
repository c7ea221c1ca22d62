#pragma once

#include <expected>
#include <memory>
#include <string>

#include "recording/echo_canceller.hpp"

namespace talko {

// The echo canceller of WebRTC's audio processing (Debian 12: 0.3): the extended filter, its own
// delay estimation on top of ours, the lowest suppression, high-pass on, gain control and noise
// suppression off.
// far_lag_ms is the acoustic lag the bleed detector found; the far end is delayed by it before
// the engine sees it, so the engine's filter spends its length on the room, not on the lag.
std::expected<std::unique_ptr<EchoCanceller>, std::string> make_webrtc_echo_canceller(double far_lag_ms);

}  // namespace talko
