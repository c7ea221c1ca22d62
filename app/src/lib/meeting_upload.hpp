#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>

#include "lib/app_state.hpp"
#include "lib/command_result.hpp"
#include "lib/resend_policy.hpp"

namespace talko {

class HttpTransport;

// Uploads one finished meeting as a new meeting of the account, with its progress on
// state.uploads while it goes; answers as stop_record's upload does. A 401 ends the session it
// was sent with (end_refused_session). Blocks for the exchange,
// with no lock of the state held; `wav` must stay unchanged until it returns. A stop requested
// on `cancel` ends it within about a second with a failure.
// On a failure `resend` (when given) says whether and when it may be tried again by itself;
// `progress` (when given) hears the body's progress besides the board, on the sending thread.
struct SendTaps {
  ResendWhen* resend = nullptr;
  std::function<void(std::uint64_t sent, std::uint64_t total)> progress;
};
CommandResult send_meeting(AppState& state, HttpTransport& http, std::string_view api_base,
                           std::string_view token, std::span<const std::uint8_t> wav,
                           std::stop_token cancel = {}, const SendTaps& taps = {});

}  // namespace talko
