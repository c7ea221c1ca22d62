/*
 * Picks the microphone's format, turns its raw blocks into floats and runs the thread that records
 * them. Each block passes two handlers: the outer one asks TimedSource how many leading frames to
 * drop, the inner one converts the rest into the sample buffer and gives the monitor its peak.
 * Stream events reach the timeline first, then the monitor. The thread holds the stream open until
 * the stop flag is set, releases it, and then finishes the timeline.
 */
#include "recording/microphone_capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "recording/sample_conversion.hpp"
#include "recording/timed_source.hpp"

namespace talko {
namespace {

// channels must not be 0, because the block size is divided by it; make_mic_handler checks that
// first.
template <class T, auto Convert>
MicBlockHandler converting_handler(std::uint16_t channels, std::shared_ptr<SampleBuffer> buf,
                                   std::shared_ptr<SourceMonitor> monitor) {
  return [channels, buf = std::move(buf), monitor = std::move(monitor)](std::span<const std::byte> block,
                                                                        CaptureTime) {
    // A trailing partial frame would shift every later sample into the wrong channel.
    const std::size_t frames = block.size() / sizeof(T) / channels;
    // Also the way out for a block that was dropped whole. With 2 channels of 16-bit samples, 1026
    // bytes are 513 samples, so 256 frames: 512 samples are stored and the odd one is left out.
    if (frames == 0) return;
    float peak = 0.0f;
    try {
      buf->append(frames * channels, [block, &peak](std::span<float> out) {
        const std::byte* in = block.data();
        for (float& o : out) {
          T s;
          // Copied bytewise, since a byte block promises no alignment for T.
          std::memcpy(&s, in, sizeof(T));
          in += sizeof(T);
          o = Convert(s);
          peak = std::max(peak, std::fabs(o));  // NaN never wins
        }
      });
    } catch (...) {
      // Out of memory: this block is lost, the recording goes on.
      return;
    }
    if (monitor) monitor->on_block(peak);
  };
}

void report_stream_error(const std::string& description) {
  try {
    // One write per line, so lines from different threads never interleave.
    const std::string line = "mic stream error: " + description + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
  }
}

std::size_t sample_bytes(SampleFormat format) {
  return format == SampleFormat::kFloat32 ? sizeof(float) : sizeof(std::int16_t);
}

void run_mic(AudioBackend& backend, const MicSetup& setup, std::shared_ptr<SampleBuffer> mic_buf,
             const std::shared_ptr<SourceMonitor>& monitor, StopSignal& stop, RecordingTimebase timebase) {
  auto store = make_mic_handler(setup.sample_format, setup.channels, mic_buf, monitor);
  // No handler means an unsupported format or 0 channels. Leaving here also keeps frame_bytes
  // above 0, which on_block divides by.
  if (!store) return monitor->mark_none();
  // No microphone yet: none until one becomes the default, which the stream then records.
  if (!setup.device) monitor->mark_none();
  auto timed = std::make_shared<TimedSource>(setup.sample_rate, setup.channels, timebase, mic_buf,
                                             setup.device.has_value());
  const std::size_t frame_bytes = sample_bytes(setup.sample_format) * setup.channels;
  MicBlockHandler on_block = [store = std::move(store), timed, frame_bytes](std::span<const std::byte> block,
                                                                            CaptureTime captured) {
    // drop counts frames, not bytes: 100 frames of stereo float32 skip 800 bytes. It must not
    // exceed the block's own frames, or subspan would be out of range.
    const std::size_t drop = timed->admit(block.size() / frame_bytes, captured);
    store(block.subspan(drop * frame_bytes), captured);
  };
  auto stream = backend.open_mic(
      setup, std::move(on_block), report_stream_error,
      [timed, monitor](const SourceEvent& event) {
        timed->on_event(event);
        monitor->on_event(event);
      },
      stop.token());
  if (!stream) {
    // Nothing a retry mends (a source not there yet is waited for by the stream itself).
    report_stream_error(stream.error());
    return monitor->mark_none();
  }
  // A null stream without an error is no failure, so the monitor is not marked.
  if (!*stream) return;  // stopped while opening
  keep_capturing(stop);
  // Released before finish(), so the stream no longer feeds the timeline when it is closed.
  stream->reset();
  timed->finish();
}

}  // namespace

MicSetup select_mic(AudioBackend& backend) {
  MicSetup setup;
  // An exception let through here would make start_capture report a refused thread.
  try {
    setup = backend.select_mic();
  } catch (...) {
    return MicSetup{};
  }
  // The device is kept even when its rate or channel count is unusable, so run_mic does not take
  // it for a missing microphone.
  if (!setup.device || setup.sample_rate == 0 || setup.channels == 0) {
    return MicSetup{setup.device, OUTPUT_RATE, 1, SampleFormat::kFloat32};
  }
  if (setup.sample_format == SampleFormat::kUnsupported) setup.sample_format = SampleFormat::kFloat32;
  return setup;
}

MicBlockHandler make_mic_handler(SampleFormat format, std::uint16_t channels,
                                 std::shared_ptr<SampleBuffer> mic_buf,
                                 std::shared_ptr<SourceMonitor> monitor) {
  if (channels == 0) return {};
  switch (format) {
    case SampleFormat::kFloat32:
      return converting_handler<float, sample_from_f32>(channels, std::move(mic_buf), std::move(monitor));
    case SampleFormat::kSigned16:
      return converting_handler<std::int16_t, sample_from_s16>(channels, std::move(mic_buf),
                                                               std::move(monitor));
    case SampleFormat::kUnsupported:
      break;
  }
  return {};
}

CaptureThread spawn_mic(AudioBackend& backend, MicSetup setup, std::shared_ptr<SampleBuffer> mic_buf,
                        std::shared_ptr<SourceMonitor> monitor, std::shared_ptr<StopSignal> stop,
                        const ThreadLauncher& launch, std::optional<RecordingTimebase> timebase) {
  // The backend is held by reference and must outlive even a detached thread. A missing timebase
  // is filled in on the calling thread, before launch, so the thread's own start-up delay does not
  // shift it.
  return launch([&backend, setup = std::move(setup), mic_buf = std::move(mic_buf),
                 monitor = std::move(monitor), stop = std::move(stop),
                 timebase = timebase.value_or(RecordingTimebase::starting_now(backend))] {
    run_mic(backend, setup, mic_buf, monitor, *stop, timebase);
  });
}

}  // namespace talko
