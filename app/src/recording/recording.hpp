#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "recording/audio_backend.hpp"
#include "recording/audio_constants.hpp"
#include "recording/capture_handle.hpp"
#include "recording/capture_thread.hpp"
#include "recording/monotonic_clock.hpp"
#include "recording/recording_mixer.hpp"
#include "recording/source_monitor.hpp"
#include "recording/wav.hpp"

namespace talko {

// What a running recording hears: its length so far and each source's level and state.
struct RecordingStatus {
  // recorded since the start, on the backend's clock (so it matches the WAV), paused time left out
  double seconds = 0;
  SourceStatus mic;
  SourceStatus system;
  bool paused = false;
  // recorded (paused time left out) since either source last reached kSoundThresholdDbfs, or
  // since the start
  double quiet_seconds = 0;
  EchoState echo = EchoState::kNone;
};

// One meeting being recorded: the microphone and the system audio captured on threads of their
// own, and mixed into the WAV file while they run, so a stop only has the last moments to mix.
//
// Made by start() on any thread; stop() and finish() may come from another thread than start(),
// one at a time. Destroyed without finish() (only when the process ends) it drops the meeting
// and leaves any capture thread to run on unseen rather than wait for it.
class Recording {
 public:
  struct Options {
    ThreadLauncher launch = CaptureThread::launch;  // tests refuse threads on demand
    std::chrono::milliseconds mix_interval = STOP_POLL_INTERVAL;
    RecordingMixer::Tap tap;  // sees every block the mixer takes (tests, benchmarks)
  };

  // Chooses the microphone (this may wait a few seconds on a sound server that does not
  // answer), starts both capture threads and the mixer, and answers once all three run. A
  // source that cannot be opened only stays silent. Fails, with nothing left running, when the
  // system refuses a thread or the memory for the file. The backend must outlive the recording.
  static std::expected<std::unique_ptr<Recording>, RecordingError> start(AudioBackend& backend,
                                                                         Options options);
  static std::expected<std::unique_ptr<Recording>, RecordingError> start(AudioBackend& backend);

  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording();

  // Ends the capture without waiting for anything: the capture threads are woken at once to
  // release their streams, and the blocks the sound server delivers until then are still part
  // of the meeting. Any thread; idempotent.
  void stop() noexcept;

  // Pauses or resumes the meeting: what the sources capture while it is paused is left out of
  // the file, and the recorded time stands still. Any thread; false when it already was so.
  bool pause() noexcept;
  bool resume() noexcept;

  // Stops if not yet stopped, waits for the capture threads (at most kCaptureThreadEndLimit),
  // mixes what is left and hands over the finished file, or why there is none (too short, too
  // long, out of memory; kNothingCaptured for a meeting that ran long enough, paused time left
  // out, without either source ever being there). Call once.
  std::expected<Wav, RecordingError> finish();

  // When the recording's first sample was captured, on the backend's clock.
  MonotonicClock::time_point started() const noexcept { return capture_.started; }

  std::uint32_t mic_rate() const noexcept { return capture_.mic_rate; }
  std::uint16_t mic_channels() const noexcept { return capture_.mic_channels; }

  // Whose meeting this is, for the keeper to hand over with it after a crash (the slot's
  // account when it starts; the unsent store's once it is kept). Any thread; not after finish().
  void keep_for(std::string_view account) const noexcept { mixer_->keep_for(account); }

  // A snapshot of atomics: any thread, never waits, however the sources fare. Not after finish().
  RecordingStatus status() const noexcept;

 private:
  Recording(RecHandle capture, std::unique_ptr<RecordingMixer> mixer, const MonotonicClock& clock) noexcept;

  double elapsed_seconds() const noexcept;

  const MonotonicClock& clock_;
  RecHandle capture_;
  std::unique_ptr<RecordingMixer> mixer_;
  // Nanoseconds from the start to the first stop(); -1 until then.
  std::atomic<std::int64_t> stopped_after_ns_{-1};
};

}  // namespace talko
