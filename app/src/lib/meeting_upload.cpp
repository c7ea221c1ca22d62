#include "lib/meeting_upload.hpp"

#include <exception>
#include <utility>

#include "lib/commands.hpp"
#include "lib/user_texts.hpp"
#include "service/upload_request.hpp"

namespace talko {

CommandResult send_meeting(AppState& state, HttpTransport& http, std::string_view api_base,
                           std::string_view token, std::span<const std::uint8_t> wav, std::stop_token cancel,
                           const SendTaps& taps) {
  if (taps.resend) *taps.resend = ResendWhen::kNever;
  // Whatever goes wrong, whatever is thrown, comes back as a failure, so the caller always gets
  // to keep the meeting.
  try {
    UploadsInFlight::Upload progress(state.uploads);
    // Stopped either way: by the caller's token (cancel_send of this meeting) or from the board
    // (cancel_upload, the page's button beside the progress bar).
    const std::stop_callback forward(cancel, [&progress] { progress.cancel(); });
    auto answer = upload_meeting(
        http, api_base, token, wav,
        [&progress, &taps](std::uint64_t sent, std::uint64_t total) {
          progress.report(sent, total);
          if (taps.progress) taps.progress(sent, total);
        },
        progress.cancel_token());
    if (!answer) {
      if (taps.resend) *taps.resend = resend_when(answer.error());
      // The token is dead: keep the user from a dead end on the record screen.
      if (answer.error().kind == ServiceFailure::Kind::kSessionExpired) end_refused_session(state, token);
      return std::unexpected(user_text(answer.error()));
    }
    return std::move(*answer);
  } catch (const std::exception& e) {
    return std::unexpected(user_text(CommandFailure::kInternalDescribed, {.detail = e.what()}));
  } catch (...) {
    return std::unexpected(user_text(CommandFailure::kInternal));
  }
}

}  // namespace talko
