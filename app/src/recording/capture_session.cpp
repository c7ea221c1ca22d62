#include "recording/capture_session.hpp"

#include <system_error>

#include "recording/microphone_capture.hpp"
#include "recording/system_audio_capture.hpp"

namespace talko {

std::expected<RecHandle, std::string> start_capture(AudioBackend& backend) {
  RecHandle handle;
  handle.stop = std::make_shared<StopSignal>();
  handle.mic_buf = std::make_shared<SampleBuffer>();
  handle.sys_buf = std::make_shared<SampleBuffer>();

  const MicSetup setup = select_mic(backend);
  handle.mic_rate = setup.sample_rate;
  handle.mic_channels = setup.channels;

  try {
    handle.threads.push_back(spawn_mic(backend, setup, handle.mic_buf, handle.stop));
    handle.threads.push_back(spawn_system(backend, handle.sys_buf, handle.stop));
  } catch (const std::system_error&) {
    // Whatever started for this attempt winds down on its own; the slot stays empty.
    handle.stop->set();
    return std::unexpected("Не удалось начать запись: система не дала создать поток записи");
  }
  return handle;
}

CapturedAudio finish_capture(RecHandle handle) {
  handle.stop->set();
  for (auto& t : handle.threads) {
    if (t.joinable()) t.join();
  }
  handle.threads.clear();
  CapturedAudio out;
  out.mic_samples = handle.mic_buf->take();
  out.mic_rate = handle.mic_rate;
  out.mic_channels = handle.mic_channels;
  out.sys_samples = handle.sys_buf->take();
  return out;
}

}  // namespace talko
