#include <exception>

#include "lib/commands.hpp"
#include "lib/meeting_upload.hpp"
#include "service/upload_request.hpp"

namespace talko {

CommandResult send_meeting(AppState& state, HttpTransport& http, std::string_view api_base,
                           std::string_view token, std::span<const std::uint8_t> wav,
                           std::stop_token cancel) {
  // Whatever goes wrong comes back as a failure, so the caller always gets to keep the meeting.
  try {
    UploadsInFlight::Upload progress(state.uploads);
    return upload_meeting(
        http, api_base, token, wav,
        [&progress](std::uint64_t sent, std::uint64_t total) { progress.report(sent, total); },
        std::move(cancel));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Внутренняя ошибка: ") + e.what());
  }
}

CommandResult unsent_meetings(AppState& state) {
  auto list = nlohmann::json::array();
  for (const UnsentSummary& m : state.unsent.list()) {
    list.push_back({{"id", m.id}, {"seconds", m.seconds}, {"error", m.error}});
  }
  return list;
}

CommandResult discard_unsent(AppState& state, std::uint64_t id) {
  if (auto dropped = state.unsent.discard(id); !dropped) return std::unexpected(std::move(dropped.error()));
  return nullptr;
}

CommandResult cancel_send(AppState& state, std::uint64_t id) {
  if (auto cancelled = state.unsent.cancel_sending(id); !cancelled) {
    return std::unexpected(std::move(cancelled.error()));
  }
  return nullptr;
}

CommandResult upload_progress(AppState& state) {
  const auto figures = state.uploads.newest();
  if (!figures) return nullptr;
  return nlohmann::json{{"sent", figures->sent}, {"total", figures->total}};
}

std::expected<ClaimedUnsent, std::string> claim_unsent(AppState& state, std::uint64_t id) {
  auto sending = state.unsent.begin_sending(id);
  if (!sending) return std::unexpected(std::move(sending.error()));
  ClaimedUnsent claimed{id, sending->wav, std::move(sending->cancel), *state.token.lock(), {}};
  if (claimed.token.empty()) {
    state.unsent.end_sending(id, std::string(kLogInFirstText));
    return std::unexpected(std::string(kLogInFirstText));
  }
  claimed.activity = state.activity.hold();
  return claimed;
}

CommandResult send_claimed_unsent(AppState& state, ClaimedUnsent claimed, HttpTransport& http,
                                  std::string_view api_base) {
  auto answer = send_meeting(state, http, api_base, claimed.token, claimed.wav, std::move(claimed.cancel));
  state.unsent.end_sending(claimed.id, answer ? std::nullopt : std::optional<std::string>(answer.error()));
  return answer;
}

CommandResult send_unsent(AppState& state, HttpTransport& http, std::string_view api_base, std::uint64_t id) {
  auto claimed = claim_unsent(state, id);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  return send_claimed_unsent(state, std::move(*claimed), http, api_base);
}

}  // namespace talko
