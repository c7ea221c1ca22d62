#include <cmath>

#include "lib/commands.hpp"
#include "recording/recording.hpp"
#include "service/upload_request.hpp"

namespace talko {

CommandResult is_recording(AppState& state) { return state.rec.lock()->recording != nullptr; }

std::optional<RecordingStatus> current_recording_status(AppState& state) {
  auto slot = state.rec.lock();
  if (!slot->recording) return std::nullopt;
  return slot->recording->status();
}

namespace {

nlohmann::json source_json(const SourceStatus& source) {
  // A tenth of a decibel is finer than any meter draws.
  return {{"state", std::string(source_state_name(source.state))},
          {"level", std::round(source.level_dbfs * 10.0) / 10.0}};
}

}  // namespace

CommandResult recording_status(AppState& state) {
  const auto status = current_recording_status(state);
  if (!status) return nullptr;
  return nlohmann::json{{"seconds", std::round(status->seconds * 1000.0) / 1000.0},
                        {"mic", source_json(status->mic)},
                        {"system", source_json(status->system)}};
}

CommandResult claim_recording_slot(AppState& state) {
  auto slot = state.rec.lock();
  if (slot->busy()) return std::unexpected("Запись уже идёт");
  slot->starting = true;
  return nullptr;
}

CommandResult start_claimed_recording(AppState& state, AudioBackend& audio) {
  // No lock is held while the sound server is asked: is_recording and a second start answer at
  // once meanwhile (the second with "Запись уже идёт", as the claim stands).
  auto recording = Recording::start(audio);
  auto slot = state.rec.lock();
  slot->starting = false;
  if (!recording) return std::unexpected(std::move(recording.error()));
  slot->recording = std::move(*recording);
  return nullptr;
}

CommandResult start_record(AppState& state, AudioBackend& audio) {
  if (auto claimed = claim_recording_slot(state); !claimed) return claimed;
  return start_claimed_recording(state, audio);
}

std::expected<StoppedRecording, std::string> take_recording(AppState& state) {
  StoppedRecording stopped;
  {
    auto slot = state.rec.lock();
    if (!slot->recording) return std::unexpected("Запись не идёт");
    // Out of the slot before anything can fail: whatever happens next, this recording is never
    // uploaded twice, and a second stop finds nothing.
    stopped.recording = std::move(slot->recording);
    // Lock order: the slot, then the token, held for the copy alone.
    stopped.token = *state.token.lock();
  }
  // The meeting ends when the user says so, not when a worker gets to it.
  stopped.recording->stop();
  return stopped;
}

CommandResult finish_and_upload(StoppedRecording stopped, HttpTransport& http, std::string_view api_base) {
  // Finished even when it cannot be sent, so its threads have let go of the sound server.
  auto wav = stopped.recording->finish();
  stopped.recording.reset();
  if (stopped.token.empty()) return std::unexpected("Сначала войдите в аккаунт");
  if (!wav) return std::unexpected(std::move(wav.error()));
  return upload_meeting(http, api_base, stopped.token, wav->bytes());
}

CommandResult stop_record(AppState& state, HttpTransport& http, std::string_view api_base) {
  auto stopped = take_recording(state);
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  return finish_and_upload(std::move(*stopped), http, api_base);
}

}  // namespace talko
