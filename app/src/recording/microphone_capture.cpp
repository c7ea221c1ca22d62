#include "recording/microphone_capture.hpp"

#include <cstdio>
#include <cstring>

#include "recording/sample_conversion.hpp"

namespace talko {
namespace {

template <class T, class Convert>
void append_converted(SampleBuffer& buf, std::span<const std::byte> block, Convert convert) {
  const std::size_t n = block.size() / sizeof(T);
  buf.append(n, [&](float* out) {
    for (std::size_t i = 0; i < n; ++i) {
      T s;
      std::memcpy(&s, block.data() + i * sizeof(T), sizeof(T));
      out[i] = convert(s);
    }
  });
}

MicBlockHandler make_mic_handler(SampleFormat format, std::shared_ptr<SampleBuffer> buf) {
  switch (format) {
    case SampleFormat::kFloat32:
      return [buf](std::span<const std::byte> b) { append_converted<float>(*buf, b, [](float s) { return s; }); };
    case SampleFormat::kSigned16:
      return [buf](std::span<const std::byte> b) { append_converted<std::int16_t>(*buf, b, sample_from_s16); };
    case SampleFormat::kUnsigned16:
      return [buf](std::span<const std::byte> b) { append_converted<std::uint16_t>(*buf, b, sample_from_u16); };
    case SampleFormat::kUnsupported:
      break;
  }
  return {};
}

void run_mic(AudioBackend& backend, const MicSetup& setup, const std::shared_ptr<SampleBuffer>& mic_buf,
             StopSignal& stop) {
  if (!setup.device) return;
  auto on_block = make_mic_handler(setup.sample_format, mic_buf);
  if (!on_block) return;
  auto stream = backend.open_mic(setup, std::move(on_block), [](const std::string& description) {
    std::fprintf(stderr, "mic stream error: %s\n", description.c_str());
  });
  if (!stream) return;
  while (!stop.is_set()) stop.wait_for(STOP_POLL_INTERVAL);
  stream->reset();
}

}  // namespace

MicSetup select_mic(AudioBackend& backend) { return backend.select_mic(); }

std::thread spawn_mic(AudioBackend& backend, MicSetup setup, std::shared_ptr<SampleBuffer> mic_buf,
                      std::shared_ptr<StopSignal> stop) {
  return std::thread([&backend, setup = std::move(setup), mic_buf = std::move(mic_buf), stop = std::move(stop)] {
    // A failure inside the thread counts as a thread that ended; it must never end the process.
    try {
      run_mic(backend, setup, mic_buf, *stop);
    } catch (...) {
    }
  });
}

}  // namespace talko
