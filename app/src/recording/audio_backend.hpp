#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "recording/audio_constants.hpp"

namespace talko {

// How the microphone's samples arrive. kUnsupported: a native format the recording cannot take
// as is; select_mic then asks for float32 instead.
enum class SampleFormat : std::uint8_t { kFloat32, kSigned16, kUnsupported };

// The microphone device and stream settings chosen when a recording starts.
struct MicSetup {
  std::optional<std::string> device;  // the sound server's name of the default source; none: no microphone
  std::uint32_t sample_rate = OUTPUT_RATE;
  std::uint16_t channels = 1;
  SampleFormat sample_format = SampleFormat::kFloat32;
};

// One open capture stream. Destroying it stops the deliveries: once the destructor has returned
// no handler of this stream runs any more. The destructor never waits on the sound server.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
};

// One block of raw interleaved samples, whole frames, in the format the stream was opened
// with. Runs on the sound server's thread: it must not block, and must not throw.
using MicBlockHandler = std::function<void(std::span<const std::byte> block)>;
// A runtime error of a running stream, as the sound server describes it. Same thread and rules.
using StreamErrorHandler = std::function<void(const std::string& description)>;
// One block of interleaved float frames of system audio at OUTPUT_RATE. Same thread and rules.
using SystemBlockHandler = std::function<void(std::span<const float> interleaved, std::uint16_t channels)>;

// The platform's sound server, as the capture session sees it.
//
// A gap the server reports inside a stream reaches the handlers as silence of the same length,
// so the two sources stay aligned. Handlers run on the server's threads, never on the caller's.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // The default input device and its own sample format, rate and channel count; 48000 Hz, 1 channel, float32
  // (with the device, if any) when those cannot be read; no device when there is none. Called on the thread
  // that starts a recording, so it answers within a few seconds even if the server hangs.
  virtual MicSetup select_mic() = 0;

  // Opens and starts a record stream bound to setup.device, with exactly setup's rate, channels
  // and format; the stream never follows the device elsewhere. Called on the microphone thread.
  // The error text is the sound server's reason. A null stream (not an error) means `stop` was
  // requested before the stream was ready.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_mic(const MicSetup& setup,
                                                                            MicBlockHandler on_block,
                                                                            StreamErrorHandler on_error,
                                                                            std::stop_token stop) = 0;

  // Opens and starts a record stream of what the computer plays, at OUTPUT_RATE. Called on the
  // system-audio thread; errors and stop as for open_mic.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_system(SystemBlockHandler on_block,
                                                                               std::stop_token stop) = 0;
};

}  // namespace talko
