#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "recording/audio_constants.hpp"
#include "recording/captured_audio.hpp"
#include "recording/echo_stage.hpp"
#include "recording/paused_stretches.hpp"
#include "recording/sample_buffer.hpp"
#include "recording/streaming_mixdown.hpp"

namespace talko {

// Mixes a recording while it runs, on a thread of its own: every `interval` it takes what the
// capture handlers have appended to the two sample buffers (each buffer's lock is held only to
// copy those few milliseconds of samples out) and feeds it to a StreamingMixdown. The sound
// server's threads only append, as without it; the mixing never runs on them and never under a
// buffer lock, so it cannot hold up a delivery.
//
// Owned by the Recording. finish() is called once the capture threads have ended, with what
// finish_capture took from the buffers after the last round; destroying the mixer without
// finish() stops its thread and drops the mix.
class RecordingMixer {
 public:
  enum class Source : std::uint8_t { kMic, kSys };
  // Sees every block the mixer takes, in order, on the thread that takes it (tests keep a copy
  // to build the batch mix of the same samples).
  using Tap = std::function<void(Source, std::span<const float>)>;

  // Starts the thread. Fails (and nothing runs) when not even a small file can be had or the
  // system refuses the thread; the recording cannot start then. With an echo canceller factory
  // the microphone's share of the mix goes through an EchoStage (on this mixer's thread, the
  // system audio as its reference); without one there is no echo handling at all.
  static std::expected<std::unique_ptr<RecordingMixer>, RecordingError> start(
      std::shared_ptr<SampleBuffer> mic_buf, std::shared_ptr<SampleBuffer> sys_buf, std::uint32_t mic_rate,
      std::uint16_t mic_channels, std::chrono::milliseconds interval = STOP_POLL_INTERVAL, Tap tap = {},
      EchoCancellerFactory echo = {});

  // The recording's paused stretches: samples that lie in one (by their place in their source's
  // stream) are taken but left out of the mix. Any thread, until finish().
  PausedStretches& paused() noexcept { return paused_; }

  RecordingMixer(const RecordingMixer&) = delete;
  RecordingMixer& operator=(const RecordingMixer&) = delete;
  ~RecordingMixer();

  // Stops the thread, mixes `rest` (the samples appended after its last round) and the tails,
  // and hands back the file or mix_to_wav's error for the whole recording. Call once.
  std::expected<Wav, RecordingError> finish(CapturedAudio rest);

  // Figures for tests and benchmarks; readable from any thread while the mixer runs.
  struct Stats {
    std::size_t mic_taken = 0;  // samples taken from each buffer so far
    std::size_t sys_taken = 0;
    std::size_t held_samples_peak = 0;  // most floats the mix held at once
    std::int64_t longest_take_ns = 0;   // longest take() from a buffer, lock wait included
  };
  Stats stats() const;

  // Whose meeting this is, for the keeper to hand over with it after a crash. Any thread.
  void keep_for(std::string_view account) const noexcept;

  // Whether the speakers' echo is being removed from the microphone. Any thread.
  EchoState echo_state() const noexcept { return echo_state_.load(std::memory_order_relaxed); }

 private:
  RecordingMixer(StreamingMixdown mix, std::shared_ptr<SampleBuffer> mic_buf,
                 std::shared_ptr<SampleBuffer> sys_buf, std::chrono::milliseconds interval, Tap tap);
  void add(Source source, std::span<const float> block);
  void run() noexcept;
  void take_round();
  void feed(Source source, std::span<const float> block);
  void stop_thread() noexcept;

  std::optional<StreamingMixdown> mix_;  // touched by the thread until it is joined, then by finish()
  std::shared_ptr<SampleBuffer> mic_buf_;
  std::shared_ptr<SampleBuffer> sys_buf_;
  std::chrono::milliseconds interval_;
  Tap tap_;
  PausedStretches paused_;
  std::uint32_t mic_rate_ = OUTPUT_RATE;
  std::uint16_t mic_channels_ = 1;
  bool failed_ = false;       // a block could not be held: the mix is incomplete
  std::vector<float> block_;  // the thread's last take; its room goes back to the writers

  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;

  std::uint64_t keeper_id_ = 0;  // the file's, set before the thread starts
  std::atomic<std::size_t> mic_taken_{0};
  std::atomic<std::size_t> sys_taken_{0};
  std::atomic<std::size_t> held_peak_{0};
  std::atomic<std::int64_t> longest_take_ns_{0};
  std::atomic<EchoState> echo_state_{EchoState::kNone};
};

}  // namespace talko
