#include "recording/system_audio_capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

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
                std::shared_ptr<SourceMonitor> monitor, StopSignal& stop) {
  auto stream = backend.open_system(
      [sys_buf, monitor](std::span<const float> block, std::uint16_t channels) {
        append_system_block(*sys_buf, block, channels, monitor.get());
      },
      stop.token());
  if (!stream) {
    monitor->mark_none();
    report_start_failure(stream.error());
    return;
  }
  if (!*stream) return;  // stopped while opening
  keep_capturing(stop);
  stream->reset();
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
        peak = std::max(peak, std::fabs(o));  // NaN never wins
        in += channels;
      }
    });
  } catch (...) {
    // Out of memory: this block is lost, the recording goes on.
    return;
  }
  if (monitor) monitor->on_block(peak);
}

CaptureThread spawn_system(AudioBackend& backend, std::shared_ptr<SampleBuffer> sys_buf,
                           std::shared_ptr<SourceMonitor> monitor, std::shared_ptr<StopSignal> stop,
                           const ThreadLauncher& launch) {
  return launch([&backend, sys_buf = std::move(sys_buf), monitor = std::move(monitor),
                 stop = std::move(stop)] { run_system(backend, sys_buf, monitor, *stop); });
}

}  // namespace talko
