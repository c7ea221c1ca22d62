#include "recording/system_audio_capture.hpp"

#include <cstdio>

namespace talko {

void append_system_block(SampleBuffer& sys_buf, std::span<const float> interleaved, std::uint16_t channels) {
  if (channels == 0) return;
  const std::size_t frames = interleaved.size() / channels;
  const float n = static_cast<float>(channels);
  sys_buf.append(frames, [&](float* out) {
    const float* in = interleaved.data();
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0.0f;
      for (std::uint16_t c = 0; c < channels; ++c) sum += in[i * channels + c];
      out[i] = sum / n;
    }
  });
}

std::thread spawn_system(AudioBackend& backend, std::shared_ptr<SampleBuffer> sys_buf,
                         std::shared_ptr<StopSignal> stop) {
  return std::thread([&backend, sys_buf = std::move(sys_buf), stop = std::move(stop)] {
    try {
      auto stream = backend.open_system([sys_buf](std::span<const float> block, std::uint16_t channels) {
        append_system_block(*sys_buf, block, channels);
      });
      if (!stream) {
        std::fprintf(stderr, "не удалось запустить захват системного звука (%s)\n", stream.error().c_str());
        return;
      }
      while (!stop->is_set()) stop->wait_for(STOP_POLL_INTERVAL);
      stream->reset();
    } catch (...) {
      // Counts as a thread that ended; the recording goes on with the microphone alone.
    }
  });
}

}  // namespace talko
