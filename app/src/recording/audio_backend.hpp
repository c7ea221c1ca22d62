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
#include "recording/echo_stage.hpp"
#include "recording/monotonic_clock.hpp"
#include "recording/source_timeline.hpp"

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

// Which of a recording's two sources something concerns.
enum class CaptureSource : std::uint8_t { kMicrophone, kSystemAudio };

// What happened to a running source's device.
enum class SourceEventKind : std::uint8_t {
  kLost,         // the device or the server went away; nothing arrives until kSwitched or kReconnected
  kSwitched,     // the source records another device now (the default changed, or its device vanished)
  kReconnected,  // the server is back after a broken connection and the source records again
  kMissing,      // at the start there is nothing to record (no server, no device, or it would not
                 // open): nothing arrives until kSwitched announces what came
};

struct SourceEvent {
  CaptureSource source = CaptureSource::kMicrophone;
  SourceEventKind kind = SourceEventKind::kLost;
  // kLost, kMissing: the sound server's reason (or libpulse's, with no server); otherwise the
  // name of the device now recorded
  std::string detail;
};

// The moment a block's first frame was captured, on the backend's clock().
using CaptureTime = MonotonicClock::time_point;

// One block of raw interleaved samples, whole frames, in the format the stream was opened
// with, and when its first frame was captured. Runs on the sound server's thread: it must not
// block, and must not throw.
using MicBlockHandler = std::function<void(std::span<const std::byte> block, CaptureTime captured)>;
// A runtime error of a running stream, as the sound server describes it. Same thread and rules.
using StreamErrorHandler = std::function<void(const std::string& description)>;
// One block of interleaved float frames of system audio at OUTPUT_RATE. Same thread and rules.
using SystemBlockHandler =
    std::function<void(std::span<const float> interleaved, std::uint16_t channels, CaptureTime captured)>;

// An event of a running stream. Same thread and rules as the block handlers; the events and
// blocks of one stream never run at the same time, and an event announcing a device comes
// before that device's first block.
using SourceEventHandler = std::function<void(const SourceEvent& event)>;

// The platform's sound server, as the capture session sees it.
//
// Each block carries the time its first frame was captured, by the server's own account of the
// stream (what it has buffered, the device's latency), not the moment the block is handed over:
// deliveries come late and in lumps, captures do not. A gap the server reports inside a stream
// reaches the handlers as silence of the same length. Handlers run on the server's threads,
// never on the caller's.
//
// A stream follows the user's devices for the whole recording: when the default device changes,
// or the device under it vanishes, it records the new default; when the connection to the
// server breaks it reconnects until it is destroyed. Each change is reported once through the
// stream's SourceEventHandler, and the blocks keep the format the stream was opened with (the
// server converts), so a source has one rate and channel count for the whole recording.
//
// A source that is not there when the recording starts (no server yet, no such device, or one
// that will not open) is waited for in the same way: the open succeeds, reports kMissing with
// the reason before it returns (on the opening thread, before any block), and the stream
// attaches what comes later, announced as kSwitched.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // The recording's one clock: capture times, the timeline's start and end, the meters and the
  // timer are all read on it. The steady clock; a test backend that delivers blocks by hand
  // answers a clock it advances by hand.
  virtual const MonotonicClock& clock() const { return steady_monotonic_clock(); }

  // Makes the engine that removes the speakers' echo from the microphone once a recording finds
  // the microphone hears them. Empty (the default): recordings have no echo handling, and their
  // files are mixed exactly as without it.
  virtual EchoCancellerFactory echo_cancellers() const { return {}; }

  // The default input device and its own sample format, rate and channel count; 48000 Hz, 1 channel, float32
  // (with the device, if any) when those cannot be read; no device when there is none. Called on the thread
  // that starts a recording, so it answers within a few seconds even if the server hangs.
  virtual MicSetup select_mic() = 0;

  // Opens and starts a record stream on setup.device, with exactly setup's rate, channels and
  // format, that then follows the default input device; a default input that is the monitor of
  // an output is no microphone (the source is lost until a real one is the default). Without a
  // device it waits for a microphone to become the default and then records it the same way,
  // announcing it as a switch. Called on the microphone thread. A source not there at the start
  // is waited for (see above); the error text, the sound server's reason, is left for what no
  // retry mends (a format the server refuses, no thread to follow the server with). A null
  // stream (not an error) means `stop` was requested before the stream was ready. on_error gets
  // runtime troubles that are not events (a suspended source).
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_mic(const MicSetup& setup,
                                                                            MicBlockHandler on_block,
                                                                            StreamErrorHandler on_error,
                                                                            SourceEventHandler on_event,
                                                                            std::stop_token stop) = 0;

  // Opens and starts a record stream of what the computer plays, at OUTPUT_RATE: the monitor of
  // the default output, following it. Called on the system-audio thread; errors and stop as for
  // open_mic.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_system(SystemBlockHandler on_block,
                                                                               SourceEventHandler on_event,
                                                                               std::stop_token stop) = 0;
};

}  // namespace talko
