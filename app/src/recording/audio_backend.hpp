#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "recording/audio_constants.hpp"

namespace talko {

enum class SampleFormat : std::uint8_t { kFloat32, kSigned16, kUnsigned16, kUnsupported };

// The microphone device and stream settings chosen when a recording starts.
struct MicSetup {
  std::optional<std::string> device;  // the sound server's name of the default source; none: no microphone
  std::uint32_t sample_rate = OUTPUT_RATE;
  std::uint16_t channels = 1;
  SampleFormat sample_format = SampleFormat::kFloat32;
};

// One open capture stream. Destroying it stops the deliveries: once the destructor has returned
// no handler of this stream runs any more.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
};

// One block of raw interleaved samples in the format the stream was opened with. Runs on the
// sound server's thread: it must not block for long.
using MicBlockHandler = std::function<void(std::span<const std::byte> block)>;
// A runtime error of a running stream, as the sound server describes it.
using StreamErrorHandler = std::function<void(const std::string& description)>;
// One block of interleaved float frames of system audio at OUTPUT_RATE. Runs on the sound
// server's thread: it must not block for long.
using SystemBlockHandler = std::function<void(std::span<const float> interleaved, std::uint16_t channels)>;

// The platform's sound server, as the capture session sees it. Called from the capture threads
// (open_*) and the thread that starts a recording (select_mic).
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // The default input device and its own sample spec; 48000 Hz, 1 channel, float32 (with the
  // device, if any) when its spec cannot be read; no device when there is none.
  virtual MicSetup select_mic() = 0;

  // Opens and starts a record stream on setup.device with exactly setup's rate, channels and
  // format. The error text is the sound server's reason.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_mic(const MicSetup& setup,
                                                                            MicBlockHandler on_block,
                                                                            StreamErrorHandler on_error) = 0;

  // Opens and starts a record stream of what the computer plays, at OUTPUT_RATE.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_system(SystemBlockHandler on_block) = 0;
};

}  // namespace talko
