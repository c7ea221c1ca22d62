#include "recording/recording.hpp"

#include <algorithm>
#include <utility>

#include "recording/capture_session.hpp"

namespace talko {

std::expected<std::unique_ptr<Recording>, RecordingError> Recording::start(AudioBackend& backend) {
  return start(backend, Options{});
}

std::expected<std::unique_ptr<Recording>, RecordingError> Recording::start(AudioBackend& backend,
                                                                           Options options) {
  const MonotonicClock& clock = backend.clock();
  auto capture = start_capture(backend, options.launch);
  if (!capture) return std::unexpected(capture.error());
  auto mixer =
      RecordingMixer::start(capture->mic_buf, capture->sys_buf, capture->mic_rate, capture->mic_channels,
                            options.mix_interval, std::move(options.tap), backend.echo_cancellers());
  if (!mixer) {
    // Nothing of this attempt may run on unseen.
    finish_capture(std::move(*capture));
    return std::unexpected(mixer.error());
  }
  try {
    return std::unique_ptr<Recording>(new Recording(std::move(*capture), std::move(*mixer), clock));
  } catch (...) {
    // Only the allocation of this small object can throw; the handle was not moved from then.
    finish_capture(std::move(*capture));
    return std::unexpected(RecordingError::kThreadRefused);
  }
}

Recording::Recording(RecHandle capture, std::unique_ptr<RecordingMixer> mixer,
                     const MonotonicClock& clock) noexcept
    : clock_(clock), capture_(std::move(capture)), mixer_(std::move(mixer)) {}

Recording::~Recording() = default;

void Recording::stop() noexcept {
  const std::int64_t after =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - capture_.started).count();
  std::int64_t unset = -1;
  stopped_after_ns_.compare_exchange_strong(unset, after, std::memory_order_relaxed);
  if (capture_.stop) capture_.stop->set();
}

double Recording::elapsed_seconds() const noexcept {
  return std::chrono::duration<double>(clock_.now() - capture_.started).count();
}

// Only the room for one more stretch can fail; the recording then simply goes on unpaused.
bool Recording::pause() noexcept {
  try {
    return mixer_->paused().pause(elapsed_seconds());
  } catch (...) {
    return false;
  }
}

bool Recording::resume() noexcept {
  try {
    return mixer_->paused().resume(elapsed_seconds());
  } catch (...) {
    return false;
  }
}

RecordingStatus Recording::status() const noexcept {
  RecordingStatus out;
  const double elapsed = elapsed_seconds();
  // Turns a moment on the timeline into recorded time by subtracting the pauses before it. With a
  // pause from 10 s to 15 s, 30 s elapsed and the last sound at 12 s, `seconds` is 25, the sound
  // lies at 12 - 2 = 10, and the quiet time is 15.
  const auto recorded_at = [this](double at) { return at - mixer_->paused().paused_seconds(at); };
  out.seconds = recorded_at(elapsed);
  out.paused = mixer_->paused().paused();
  out.echo = mixer_->echo_state();
  // Starting from the recording's start makes the quiet time count from there until a source
  // reports a later sound.
  MonotonicClock::time_point last_sound = capture_.started;
  if (capture_.mic_monitor) {
    out.mic = capture_.mic_monitor->status();
    last_sound = std::max(last_sound, capture_.mic_monitor->last_sound());
  }
  if (capture_.sys_monitor) {
    out.system = capture_.sys_monitor->status();
    last_sound = std::max(last_sound, capture_.sys_monitor->last_sound());
  }
  const double sound_at = std::chrono::duration<double>(last_sound - capture_.started).count();
  // A block may arrive after `elapsed` was read and put the last sound later than it; the min
  // holds it to the moment this snapshot describes.
  out.quiet_seconds = std::max(0.0, out.seconds - recorded_at(std::min(sound_at, elapsed)));
  return out;
}

std::expected<Wav, RecordingError> Recording::finish() {
  stop();
  const double stopped_at = static_cast<double>(stopped_after_ns_.load(std::memory_order_relaxed)) / 1e9;
  const double recorded = stopped_at - mixer_->paused().paused_seconds(stopped_at);
  // What arrived after the mixer's last round; the mixer takes it after its own blocks.
  CapturedAudio rest = finish_capture(std::move(capture_));
  auto wav = mixer_->finish(std::move(rest));
  const RecordingMixer::Stats taken = mixer_->stats();
  mixer_.reset();
  // Too short for a file although it ran long enough: neither source left a sample, not even
  // the silence a source that is there but quiet stands for. Telling it "too short" would send
  // the user looking in the wrong place.
  const double shortest = static_cast<double>(MIN_MIX_SAMPLES) / OUTPUT_RATE;
  if (!wav && wav.error() == RecordingError::kTooShort && recorded >= shortest && taken.mic_taken == 0 &&
      taken.sys_taken == 0) {
    return std::unexpected(RecordingError::kNothingCaptured);
  }
  return wav;
}

}  // namespace talko
