/*
 * Lists, discards, cancels and resends the kept meetings, each time for the account of the session
 * held at that moment. A resend has two halves: claim_unsent marks the meeting as being sent and
 * gathers its bytes, token and cancel into a ClaimedUnsent, then send_claimed_unsent sends it and
 * hands the outcome to end_sending. A claim still holding its state when it is destroyed ends the
 * send itself, so code that ends it explicitly sets that state to null first.
 */
#include "lib/commands.hpp"
#include "lib/meeting_upload.hpp"
#include "lib/user_texts.hpp"

namespace talko {

ClaimedUnsent::~ClaimedUnsent() {
  // The send never ran: the meeting stays kept, with why.
  if (!state) return;
  try {
    state->unsent.end_sending(id, user_text(CommandFailure::kNoWorker));
  } catch (...) {
    // Out of memory for the text: the meeting stays marked as being sent, and is kept.
  }
}

std::string_view unsent_state_name(const UnsentSummary& m) {
  if (m.sending) return "sending";
  return m.resend == ResendWhen::kNetwork ? "waiting" : "failed";
}

std::string unsent_line(const UnsentSummary& m, bool metered) {
  if (m.sending) {
    // begin_sending resets the progress, so the total is 0 until the first report: no percentage
    // yet, and no division by zero.
    if (m.progress.total == 0) return user_text(UnsentLine::kSending);
    // Rounded down, so 100 shows only once all is sent: 999 of 1000 bytes give 99. report_progress
    // keeps sent within total.
    return user_text(UnsentLine::kSendingPercent, static_cast<int>(100 * m.progress.sent / m.progress.total));
  }
  if (m.resend != ResendWhen::kNetwork) return m.error;
  return user_text(metered ? UnsentLine::kMetered : UnsentLine::kWaitingForNetwork);
}

CommandResult unsent_meetings(AppState& state) {
  auto list = nlohmann::json::array();
  for (const UnsentSummary& m : state.unsent.list(current_session(state).account)) {
    list.push_back({{"id", m.id},
                    {"seconds", m.seconds},
                    {"error", m.error},
                    {"state", std::string(unsent_state_name(m))},
                    {"line", unsent_line(m, state.network_metered.load(std::memory_order_relaxed))}});
  }
  return list;
}

CommandResult discard_unsent(AppState& state, std::uint64_t id) {
  if (auto dropped = state.unsent.discard(id, current_session(state).account); !dropped)
    return std::unexpected(user_text(dropped.error()));
  return nullptr;
}

// Only asks the send to stop: the meeting stays marked as being sent until end_sending.
CommandResult cancel_send(AppState& state, std::uint64_t id) {
  if (auto cancelled = state.unsent.cancel_sending(id, current_session(state).account); !cancelled) {
    return std::unexpected(user_text(cancelled.error()));
  }
  return nullptr;
}

CommandResult upload_progress(AppState& state) {
  const auto figures = state.uploads.newest();
  if (!figures) return nullptr;
  nlohmann::json out{{"sent", figures->sent}, {"total", figures->total}};
  // Left out while no estimate is known, so the page must accept an answer without it.
  if (figures->seconds_left) out["seconds_left"] = *figures->seconds_left;
  return out;
}

CommandResult cancel_upload(AppState& state) {
  state.uploads.cancel_newest();
  return nullptr;
}

std::expected<ClaimedUnsent, std::string> claim_unsent(AppState& state, std::uint64_t id) {
  // The session is read once: the meeting is looked up for, and sent with, the same account.
  Session session = current_session(state);
  auto sending = state.unsent.begin_sending(id, session.account);
  if (!sending) return std::unexpected(user_text(sending.error()));
  // From here on, leaving early in whatever way ends the send through the destructor.
  ClaimedUnsent claimed(state, id, sending->wav);
  claimed.cancel = std::move(sending->cancel);
  claimed.token = std::move(session.token);
  if (claimed.token.empty()) {
    const std::string text = user_text(CommandFailure::kLogInFirst);
    // Ended here with its own reason; with the state still set, the destructor would end it a
    // second time with kNoWorker.
    claimed.state = nullptr;
    state.unsent.end_sending(id, text);
    return std::unexpected(text);
  }
  claimed.activity = state.activity.hold();
  return claimed;
}

CommandResult send_claimed_unsent(AppState& state, ClaimedUnsent claimed, HttpTransport& http,
                                  std::string_view api_base) {
  // Stands unless send_meeting writes another answer through the pointer.
  ResendWhen resend = ResendWhen::kNever;
  const std::uint64_t id = claimed.id;
  auto answer =
      send_meeting(state, http, api_base, claimed.token.view(), claimed.wav, std::move(claimed.cancel),
                   {.resend = &resend, .progress = [&state, id](std::uint64_t sent, std::uint64_t total) {
                      state.unsent.report_progress(id, sent, total);
                    }});
  // Cleared only after send_meeting returns: if that throws, the destructor still takes the mark
  // off. end_sending comes last because success removes the meeting whose bytes were being sent.
  claimed.state = nullptr;
  state.unsent.end_sending(id, answer ? std::nullopt : std::optional<std::string>(answer.error()), resend);
  return answer;
}

CommandResult send_unsent(AppState& state, HttpTransport& http, std::string_view api_base, std::uint64_t id) {
  auto claimed = claim_unsent(state, id);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  return send_claimed_unsent(state, std::move(*claimed), http, api_base);
}

}  // namespace talko
