#include <cmath>

#include "lib/commands.hpp"
#include "lib/meeting_upload.hpp"
#include "lib/user_texts.hpp"
#include "recording/recording.hpp"

namespace talko {

CommandResult is_recording(AppState& state) { return state.rec.lock()->recording != nullptr; }

namespace {

// The page shows what this says: whether the source is a problem, and in which words; it keeps
// no list of its own of which states are.
nlohmann::json source_json(CaptureSource which, const SourceStatus& source) {
  const SourceWarningRow* warning = source_warning(which, source.state);
  // A tenth of a decibel is finer than any meter draws.
  nlohmann::json out{{"state", std::string(source_state_name(source.state))},
                     {"level", std::round(source.level_dbfs * 10.0) / 10.0},
                     {"problem", warning != nullptr}};
  if (warning) out["warning"] = std::string(warning->line);
  return out;
}

}  // namespace

std::optional<WatchedRecording> watched_recording(AppState& state) {
  auto slot = state.rec.lock();
  if (!slot->recording) return std::nullopt;
  WatchedRecording out{slot->recording->status(), {}};
  out.verdict = slot->watch.look(out.status.seconds, out.status.quiet_seconds);
  return out;
}

CommandResult recording_status(AppState& state) {
  const auto watched = watched_recording(state);
  if (!watched) return nullptr;
  const RecordingStatus& status = watched->status;
  nlohmann::json out{{"seconds", std::round(status.seconds * 1000.0) / 1000.0},
                     {"paused", status.paused},
                     {"quiet_prompt", watched->verdict.quiet_prompt},
                     {"mic", source_json(CaptureSource::kMicrophone, status.mic)},
                     {"system", source_json(CaptureSource::kSystemAudio, status.system)},
                     {"echo", std::string(echo_state_name(status.echo))}};
  // The question in words, with the time this build asks after.
  if (watched->verdict.quiet_prompt)
    out["quiet_question"] = user_text(MeetingNotice::kQuietPrompt, state.limits).summary;
  return out;
}

CommandResult keep_recording(AppState& state) {
  auto slot = state.rec.lock();
  if (!slot->recording) return std::unexpected(user_text(CommandFailure::kRecordingNotRunning));
  slot->watch.keep(slot->recording->status().seconds);
  return nullptr;
}

SlotClaim::~SlotClaim() {
  if (state_) state_->rec.lock()->starting = false;
}

CommandResult pause_record(AppState& state) {
  auto slot = state.rec.lock();
  if (!slot->recording) return std::unexpected(user_text(CommandFailure::kRecordingNotRunning));
  slot->recording->pause();
  return nullptr;
}

CommandResult resume_record(AppState& state) {
  auto slot = state.rec.lock();
  if (!slot->recording) return std::unexpected(user_text(CommandFailure::kRecordingNotRunning));
  slot->recording->resume();
  return nullptr;
}

std::expected<SlotClaim, std::string> claim_recording_slot(AppState& state) {
  auto slot = state.rec.lock();
  if (slot->busy()) return std::unexpected(user_text(CommandFailure::kRecordingAlreadyRunning));
  slot->starting = true;
  slot->account = current_session(state).account;
  return SlotClaim(state);
}

CommandResult start_claimed_recording(AppState& state, AudioBackend& audio, SlotClaim claim) {
  // No lock is held while the sound server is asked: is_recording and a second start answer at
  // once meanwhile (the second with "Запись уже идёт", as the claim stands). Whatever throws
  // here, the claim's end frees the slot.
  auto recording = Recording::start(audio);
  if (!recording) return std::unexpected(user_text(recording.error()));
  auto slot = state.rec.lock();
  if (!slot->account.empty()) (*recording)->keep_for(slot->account);
  slot->recording = std::move(*recording);
  slot->activity = state.activity.hold();
  slot->watch = MeetingWatch(state.limits);
  // Settled under the same lock that filled the slot: no one sees it free in between.
  slot->starting = false;
  claim.state_ = nullptr;
  return nullptr;
}

CommandResult start_record(AppState& state, AudioBackend& audio) {
  auto claimed = claim_recording_slot(state);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  return start_claimed_recording(state, audio, std::move(*claimed));
}

StoppedRecording::~StoppedRecording() {
  if (!recording || !state) return;
  // Never uploaded (no thread could be had for it): keep the meeting rather than drop it.
  try {
    auto wav = recording->finish();
    recording.reset();
    if (wav) state->unsent.keep(std::move(*wav), user_text(CommandFailure::kNoWorker), account);
  } catch (...) {
    // Out of memory while keeping it: nothing more can be done for this meeting.
  }
}

std::expected<StoppedRecording, std::string> take_recording(AppState& state) {
  StoppedRecording stopped;
  stopped.state = &state;
  {
    auto slot = state.rec.lock();
    if (!slot->recording) return std::unexpected(user_text(CommandFailure::kRecordingNotRunning));
    // Out of the slot before anything can fail: whatever happens next, this recording is never
    // uploaded twice, and a second stop finds nothing.
    stopped.recording = std::move(slot->recording);
    stopped.activity = std::move(slot->activity);
    // Lock order: the slot, then the session, held for the copy alone.
    Session session = current_session(state);
    stopped.token = std::move(session.token);
    // The meeting is the account's that started it; one started logged out is the account's
    // that stops it.
    stopped.account = slot->account.empty() ? session.account : std::move(slot->account);
    stopped.session_account = std::move(session.account);
  }
  // The meeting ends when the user says so, not when a worker gets to it.
  stopped.recording->stop();
  return stopped;
}

CommandResult finish_and_upload(AppState& state, StoppedRecording stopped, HttpTransport& http,
                                std::string_view api_base) {
  // Finished even when it cannot be sent, so its threads have let go of the sound server.
  auto wav = stopped.recording->finish();
  stopped.recording.reset();
  // A session missing is told before a recording too short: the user's next step is to log in.
  if (stopped.token.empty()) {
    const std::string text = user_text(CommandFailure::kLogInFirst);
    if (wav) state.unsent.keep(std::move(*wav), text, std::move(stopped.account));
    return std::unexpected(text);
  }
  // Never into another account than the one it was recorded in.
  if (stopped.account != stopped.session_account) {
    const std::string text = user_text(CommandFailure::kOtherAccount);
    if (wav) state.unsent.keep(std::move(*wav), text, std::move(stopped.account));
    return std::unexpected(text);
  }
  // Too short or too long for a file: there is nothing to keep.
  if (!wav) return std::unexpected(user_text(wav.error()));
  ResendWhen resend = ResendWhen::kNever;
  auto answer = send_meeting(state, http, api_base, stopped.token.view(), wav->bytes(), {},
                             {.resend = &resend, .progress = {}});
  // The file moves into the store as it is: its bytes stay where they were mixed.
  if (!answer) state.unsent.keep(std::move(*wav), answer.error(), std::move(stopped.account), resend);
  return answer;
}

CommandResult stop_record(AppState& state, HttpTransport& http, std::string_view api_base) {
  auto stopped = take_recording(state);
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  return finish_and_upload(state, std::move(*stopped), http, api_base);
}

}  // namespace talko
