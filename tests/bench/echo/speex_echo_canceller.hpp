#pragma once

// SpeexDSP's echo canceller (MDF filter plus the preprocessor's residual echo suppression) behind
// the same interface, for the benchmark's comparison only: the application uses WebRTC's.

#include <expected>
#include <memory>
#include <string>

#include "recording/echo_canceller.hpp"

namespace talko::test {

std::expected<std::unique_ptr<EchoCanceller>, std::string> make_speex_echo_canceller(double far_lag_ms);

}  // namespace talko::test
