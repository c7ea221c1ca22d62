#include "lib/commands.hpp"
#include "recording/capture_session.hpp"

namespace talko {

CommandResult is_recording(AppState& state) { return state.rec.lock()->has_value(); }

CommandResult start_record(AppState& state, AudioBackend& audio) {
  // The slot stays locked while the capture threads start, so a second start waits and then
  // finds the recording.
  auto rec = state.rec.lock();
  if (rec->has_value()) return std::unexpected("Запись уже идёт");
  auto handle = start_capture(audio);
  if (!handle) return std::unexpected(handle.error());
  // Mixed while it runs, so a long meeting needs memory for its WAV file only. Without a
  // mixer (no room reserved, no thread) the buffers keep everything for a mix at stop.
  if (auto mixer = RecordingMixer::start(handle->mic_buf, handle->sys_buf, handle->mic_rate, handle->mic_channels)) {
    handle->mixer = std::move(*mixer);
  }
  rec->emplace(std::move(*handle));
  return nullptr;
}

}  // namespace talko
