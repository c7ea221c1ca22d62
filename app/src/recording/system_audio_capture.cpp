/*
 * Runs the capture of system audio on a launched thread and turns its interleaved blocks into mono
 * samples in a shared buffer. Each block first passes through TimedSource, which puts the silence
 * due before it into the same buffer and says how many leading frames to skip, and the rest is
 * then folded and appended. The order at the end matters too: the stream is released before the
 * timeline is finished.
 */
#include "recording/system_audio_capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "recording/timed_source.hpp"

namespace talko {
namespace {

void report_start_failure(const std::string& reason) {
  try {
    const std::string line = "не удалось запустить захват системного звука (" + reason + ")\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
  }
}

void run_system(AudioBackend& backend, std::shared_ptr<SampleBuffer> sys_buf,
                std::shared_ptr<SourceMonitor> monitor, StopSignal& stop, RecordingTimebase timebase) {
  auto timed = std::make_shared<TimedSource>(OUTPUT_RATE, 1, timebase, sys_buf);
  auto stream = backend.open_system(
      [sys_buf, timed, monitor](std::span<const float> block, std::uint16_t channels, CaptureTime captured) {
        if (channels == 0) return;
        // admit() counts frames while subspan() counts samples, hence the multiplication: 960
        // floats in 2 channels are 480 frames, and a drop of 100 skips 200 floats and leaves 380
        // frames.
        const std::size_t drop = timed->admit(block.size() / channels, captured);
        append_system_block(*sys_buf, block.subspan(drop * channels), channels, monitor.get());
      },
      [timed, monitor](const SourceEvent& event) {
        timed->on_event(event);
        monitor->on_event(event);
      },
      stop.token());
  if (!stream) {
    monitor->mark_none();
    report_start_failure(stream.error());
    return;
  }
  if (!*stream) return;  // stopped while opening
  keep_capturing(stop);
  // Releasing the stream first keeps late blocks from landing behind the closing silence that
  // finish() appends.
  stream->reset();
  timed->finish();
}

}  // namespace

void append_system_block(SampleBuffer& sys_buf, std::span<const float> interleaved, std::uint16_t channels,
                         SourceMonitor* monitor) {
  if (channels == 0) return;
  const std::size_t frames = interleaved.size() / channels;
  if (frames == 0) return;
  const float n = static_cast<float>(channels);
  float peak = 0.0f;
  try {
    sys_buf.append(frames, [interleaved, channels, n, &peak](std::span<float> out) {
      const float* in = interleaved.data();
      for (float& o : out) {
        float sum = 0.0f;
        for (std::uint16_t c = 0; c < channels; ++c) sum += in[c];
        o = sum / n;
        // The argument order matters: std::max returns its first argument when the comparison is
        // false, as it is with NaN.
        peak = std::max(peak, std::fabs(o));  // NaN never wins
        in += channels;
      }
    });
  } catch (...) {
    // Out of memory: this block is lost, the recording goes on.
    return;
  }
  // Reached only after the samples were stored, so a lost or empty block reports no level.
  if (monitor) monitor->on_block(peak);
}

CaptureThread spawn_system(AudioBackend& backend, std::shared_ptr<SampleBuffer> sys_buf,
                           std::shared_ptr<SourceMonitor> monitor, std::shared_ptr<StopSignal> stop,
                           const ThreadLauncher& launch, std::optional<RecordingTimebase> timebase) {
  // The timebase is settled here on the calling thread, so time spent starting the thread counts
  // as part of the recording. `backend` is captured by reference and must outlive the thread.
  return launch([&backend, sys_buf = std::move(sys_buf), monitor = std::move(monitor), stop = std::move(stop),
                 timebase = timebase.value_or(RecordingTimebase::starting_now(backend))] {
    run_system(backend, sys_buf, monitor, *stop, timebase);
  });
}

}  // namespace talko
