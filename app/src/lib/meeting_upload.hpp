#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/app_state.hpp"
#include "lib/command_result.hpp"

namespace talko {

class HttpTransport;

inline constexpr std::string_view kLogInFirstText = "Сначала войдите в аккаунт";
inline constexpr std::string_view kNotRecordingText = "Запись не идёт";
// A stop under another account's session than the one the meeting was recorded in: it is kept
// for its own account and never uploaded into this one.
inline constexpr std::string_view kOtherAccountText =
    "Встреча записана в другом аккаунте — войдите в него, чтобы отправить";

// Uploads one finished meeting as a new meeting of the account, with its progress on
// state.uploads while it goes; answers as stop_record's upload does. Blocks for the exchange,
// with no lock of the state held; `wav` must stay unchanged until it returns.
CommandResult send_meeting(AppState& state, HttpTransport& http, std::string_view api_base,
                           std::string_view token, std::span<const std::uint8_t> wav);

}  // namespace talko
