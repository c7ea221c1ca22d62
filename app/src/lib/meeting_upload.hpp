#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>

#include "lib/app_state.hpp"
#include "lib/command_result.hpp"

namespace talko {

class HttpTransport;

// Uploads one finished meeting as a new meeting of the account, with its progress on
// state.uploads while it goes; answers as stop_record's upload does. A 401 ends the session it
// was sent with (end_refused_session). Blocks for the exchange,
// with no lock of the state held; `wav` must stay unchanged until it returns. A stop requested
// on `cancel` ends it within about a second with a failure.
CommandResult send_meeting(AppState& state, HttpTransport& http, std::string_view api_base,
                           std::string_view token, std::span<const std::uint8_t> wav,
                           std::stop_token cancel = {});

}  // namespace talko
