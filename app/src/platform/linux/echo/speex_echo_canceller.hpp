#pragma once

#include <expected>
#include <memory>
#include <string>

#include "recording/echo_canceller.hpp"

namespace talko {

// SpeexDSP's echo canceller (Debian 12: 1.2.1): its frequency-domain adaptive filter (MDF),
// which adapts slower while the local talker is heard. A linear filter leaves the local talker's
// sound as it is and hands each frame back at once, so the microphone keeps its place in the mix.
// far_lag_ms is the acoustic lag the bleed detector found; the far end is delayed by it (less a
// margin) before the filter sees it, since the filter has no delay estimation of its own and its
// length is spent on the room.
std::expected<std::unique_ptr<EchoCanceller>, std::string> make_speex_echo_canceller(double far_lag_ms);

}  // namespace talko
