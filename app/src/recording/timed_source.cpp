#include "recording/timed_source.hpp"

#include <algorithm>
#include <cstdio>

namespace talko {

std::string source_event_line(const SourceEvent& event) {
  const bool mic = event.source == CaptureSource::kMicrophone;
  const std::string name = mic ? "mic" : "system audio";
  switch (event.kind) {
    case SourceEventKind::kLost:
      return name + " stream error: " + event.detail;
    case SourceEventKind::kSwitched:
      return name + " switched to " + event.detail;
    case SourceEventKind::kReconnected:
      return name + " reconnected to " + event.detail;
    case SourceEventKind::kMissing:
      // The lines each source has always had for a start that failed.
      return mic ? "mic stream error: " + event.detail
                 : "не удалось запустить захват системного звука (" + event.detail + ")";
  }
  return name + ": " + event.detail;
}

TimedSource::TimedSource(std::uint32_t frame_rate, std::uint16_t samples_per_frame,
                         RecordingTimebase timebase, std::shared_ptr<SampleBuffer> buffer, bool from_start)
    : samples_per_frame_(samples_per_frame),
      clock_(timebase.clock),
      buffer_(std::move(buffer)),
      timeline_(frame_rate, timebase.start),
      present_(from_start) {}

std::size_t TimedSource::admit(std::size_t frames, MonotonicClock::time_point captured) {
  std::lock_guard lock(mutex_);
  present_ = true;
  delivered_ = true;
  const SourceTimeline::Placement p = timeline_.place(frames, captured);
  append_silence(p.silence_before);
  return p.drop_front;
}

void TimedSource::on_event(const SourceEvent& event) {
  try {
    // One write per line, so lines from different threads never interleave.
    const std::string line = source_event_line(event) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
  }
  std::lock_guard lock(mutex_);
  timeline_.mark_break();
  // Nothing was there to record from the start: no silence stands in for it until it comes.
  if (event.kind == SourceEventKind::kMissing && !delivered_) present_ = false;
}

void TimedSource::finish() {
  std::lock_guard lock(mutex_);
  // A source that never had a device keeps an empty buffer instead of one full of silence.
  if (present_) append_silence(timeline_.pad_to(clock_->now()));
}

void TimedSource::append_silence(std::size_t frames) {
  if (frames == 0) return;
  try {
    // The buffer counts samples, not frames: 480 frames of 2 samples each become 960 zeros.
    buffer_->append(frames * samples_per_frame_, [](std::span<float> out) { std::ranges::fill(out, 0.0f); });
  } catch (...) {
    // Out of memory: the silence is lost, the recording goes on.
  }
}

}  // namespace talko
