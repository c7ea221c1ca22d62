#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "recording/audio_backend.hpp"
#include "recording/sample_buffer.hpp"
#include "recording/source_timeline.hpp"

namespace talko {

// The clock a recording is measured against and the moment it started. Both sources of a
// recording get the same one, so they line up with each other.
struct RecordingTimebase {
  const MonotonicClock* clock;
  MonotonicClock::time_point start;

  // Starts now on the backend's clock.
  static RecordingTimebase starting_now(const AudioBackend& backend) {
    return {&backend.clock(), backend.clock().now()};
  }
};

// The standard-error line for a source event: "mic stream error: <reason>" for a lost or
// missing microphone (the line a microphone failure has always had), "system audio stream error:
// <reason>" for lost system audio, "не удалось запустить захват системного звука (<reason>)"
// for missing system audio, "<source> switched to <device>", "<source> reconnected to <device>".
std::string source_event_line(const SourceEvent& event);

// One source's timeline applied to its sample buffer. Blocks and events come from the sound
// server's threads (never at the same time for one stream), the end from the capture thread
// after its stream is gone; a mutex of its own orders them anyway.
class TimedSource {
 public:
  // `from_start`: the source has a device from the recording's start, so a source that
  // delivers nothing is still silence of the recording's length. Otherwise (a microphone that
  // may come later) it has no samples at all until its first block.
  TimedSource(std::uint32_t frame_rate, std::uint16_t samples_per_frame, RecordingTimebase timebase,
              std::shared_ptr<SampleBuffer> buffer, bool from_start = true);

  // A block of `frames` frames whose first frame was captured at `captured` (on the timebase's
  // clock): appends the silence due before it and answers how many of its leading frames to
  // leave out. The caller then appends the rest itself. Never throws: silence that cannot be
  // stored is left out.
  std::size_t admit(std::size_t frames, MonotonicClock::time_point captured);

  // Writes the event's line on standard error and places the next block at its capture time.
  // kMissing before any block: the source has no samples at all until its first block, as one
  // made without `from_start`.
  void on_event(const SourceEvent& event);

  // The recording ends now: silence up to this moment for a source that fell behind.
  void finish();

 private:
  void append_silence(std::size_t frames);

  std::uint16_t samples_per_frame_;
  const MonotonicClock* clock_;
  std::shared_ptr<SampleBuffer> buffer_;
  std::mutex mutex_;
  SourceTimeline timeline_;  // under mutex_
  bool present_;             // under mutex_: has a device, or had one
  bool delivered_ = false;   // under mutex_: a block has come
};

}  // namespace talko
