#include "recording/capture_session.hpp"

#include "recording/microphone_capture.hpp"
#include "recording/system_audio_capture.hpp"

namespace talko {
namespace {

void stop_and_join(RecHandle& handle) {
  handle.stop->set();
  const auto deadline = std::chrono::steady_clock::now() + kCaptureThreadEndLimit;
  for (auto& t : handle.threads) t.join_until(deadline);
  handle.threads.clear();
}

}  // namespace

std::expected<RecHandle, RecordingError> start_capture(AudioBackend& backend, const ThreadLauncher& launch) {
  RecHandle handle;
  const MonotonicClock& clock = backend.clock();
  try {
    handle.stop = std::make_shared<StopSignal>();
    handle.mic_buf = std::make_shared<SampleBuffer>();
    handle.sys_buf = std::make_shared<SampleBuffer>();
    handle.mic_monitor = std::make_shared<SourceMonitor>(clock, SourceMonitor::Quiet::kIsAWarning);
    handle.sys_monitor = std::make_shared<SourceMonitor>(clock, SourceMonitor::Quiet::kIsNormal);
    // Room for both first: a started thread must never be lost to a failed push_back.
    handle.threads.reserve(2);

    const MicSetup setup = select_mic(backend);
    handle.mic_rate = setup.sample_rate;
    handle.mic_channels = setup.channels;

    // One timebase for both sources, so their timelines line up.
    const RecordingTimebase timebase = RecordingTimebase::starting_now(backend);
    handle.started = timebase.start;
    handle.threads.push_back(
        spawn_mic(backend, setup, handle.mic_buf, handle.mic_monitor, handle.stop, launch, timebase));
    handle.threads.push_back(
        spawn_system(backend, handle.sys_buf, handle.sys_monitor, handle.stop, launch, timebase));
  } catch (...) {
    // The system refused a thread (or the memory for one). The slot stays empty, and a thread
    // already started for this attempt must not run on unseen.
    if (handle.stop) stop_and_join(handle);
    return std::unexpected(RecordingError::kThreadRefused);
  }
  return handle;
}

CapturedAudio finish_capture(RecHandle handle) {
  stop_and_join(handle);
  CapturedAudio out;
  out.mic_samples = handle.mic_buf->take();
  out.mic_rate = handle.mic_rate;
  out.mic_channels = handle.mic_channels;
  out.sys_samples = handle.sys_buf->take();
  return out;
}

}  // namespace talko
