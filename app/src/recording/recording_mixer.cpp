/*
 * Mixes a recording while it runs: a thread wakes every interval_, swaps each sample buffer's
 * content into block_ and sends it through feed(), which counts it and cuts out paused stretches,
 * and add(), which hands the rest to the StreamingMixdown. finish() joins that thread first and
 * then sends the last samples down the same path on its caller's thread, so mix_ and failed_ are
 * used by one thread at a time and need no lock. Figures meant for other threads are published
 * through atomics.
 */
#include "recording/recording_mixer.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "keeper/keeper_link.hpp"
#include "recording/capture_thread.hpp"
#include "recording/wav_writer.hpp"

namespace talko {

std::expected<std::unique_ptr<RecordingMixer>, RecordingError> RecordingMixer::start(
    std::shared_ptr<SampleBuffer> mic_buf, std::shared_ptr<SampleBuffer> sys_buf, std::uint32_t mic_rate,
    std::uint16_t mic_channels, std::chrono::milliseconds interval, Tap tap, EchoCancellerFactory echo) {
  std::unique_ptr<EchoStage> stage;
  try {
    if (echo) stage = std::make_unique<EchoStage>(std::move(echo));
  } catch (const std::bad_alloc&) {
    return std::unexpected(RecordingError::kOutOfMemory);
  }
  auto mix = StreamingMixdown::create(mic_rate, mic_channels, std::move(stage));
  if (!mix) return std::unexpected(mix.error());
  try {
    std::unique_ptr<RecordingMixer> mixer(new RecordingMixer(std::move(*mix), std::move(mic_buf),
                                                             std::move(sys_buf), interval, std::move(tap)));
    // Set before the thread starts, because run() reads the rate and channels without a lock.
    mixer->mic_rate_ = mic_rate;
    mixer->mic_channels_ = mic_channels;
    mixer->keeper_id_ = mixer->mix_->file().keeper_id();
    // The thread holds a plain pointer to the mixer; the destructor joins it before any member
    // goes away.
    mixer->thread_ = std::thread([m = mixer.get()] { m->run(); });
    return mixer;
  } catch (const std::system_error&) {
    return std::unexpected(RecordingError::kThreadRefused);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RecordingError::kOutOfMemory);
  }
}

RecordingMixer::RecordingMixer(StreamingMixdown mix, std::shared_ptr<SampleBuffer> mic_buf,
                               std::shared_ptr<SampleBuffer> sys_buf, std::chrono::milliseconds interval,
                               Tap tap)
    : mix_(std::move(mix)),
      mic_buf_(std::move(mic_buf)),
      sys_buf_(std::move(sys_buf)),
      interval_(interval),
      tap_(std::move(tap)) {}

RecordingMixer::~RecordingMixer() { stop_thread(); }

// Runs again from the destructor after finish(); the thread is no longer joinable then, so the
// second call has nothing to wait for.
void RecordingMixer::stop_thread() noexcept {
  {
    // Set under the mutex, or the thread could check the flag, miss the notification and sleep for
    // another whole interval.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RecordingMixer::run() noexcept {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // True means a stop was asked for, and the thread leaves without a last round: what the
      // buffers still hold reaches the mix through finish(). False means the interval has passed.
      if (cv_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    }
    try {
      take_round();
    } catch (...) {
      // Only a failed allocation gets here. A failed take() left its samples in the buffer for
      // the next round; a failed feed() has marked the mix incomplete.
    }
  }
}

void RecordingMixer::take_round() {
  for (const Source source : {Source::kMic, Source::kSys}) {
    SampleBuffer& buf = source == Source::kMic ? *mic_buf_ : *sys_buf_;
    const auto t0 = std::chrono::steady_clock::now();
    buf.take_into(block_);
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    // A plain load and store is enough, as only the mixer's thread writes this figure.
    if (ns > longest_take_ns_.load(std::memory_order_relaxed))
      longest_take_ns_.store(ns, std::memory_order_relaxed);
    feed(source, block_);
  }
}

void RecordingMixer::feed(Source source, std::span<const float> block) {
  if (block.empty()) return;
  if (tap_) tap_(source, block);
  // The count before this block is the place of its first sample in the source's stream, which is
  // how paused stretches are matched. With 480 samples taken before and a kept range of 600 to
  // 960, the mix gets 360 samples from offset 120 of the block. The count must move on for paused
  // samples too, or later blocks would be matched at the wrong place.
  const std::uint64_t first =
      (source == Source::kMic ? mic_taken_ : sys_taken_).fetch_add(block.size(), std::memory_order_relaxed);
  if (failed_) return;
  const bool mic = source == Source::kMic;
  for (const auto& range :
       paused_.kept(first, block.size(), mic ? mic_rate_ : OUTPUT_RATE, mic ? mic_channels_ : 1)) {
    add(source, block.subspan(range.begin - first, range.end - range.begin));
  }
}

void RecordingMixer::add(Source source, std::span<const float> block) {
  if (block.empty() || failed_) return;
  try {
    if (source == Source::kMic) {
      mix_->add_mic(block);
    } else {
      mix_->add_sys(block);
    }
  } catch (const std::bad_alloc&) {
    // These samples are gone from the buffer; a mix without them would be silently corrupt.
    failed_ = true;
    return;
  }
  echo_state_.store(mix_->echo_state(), std::memory_order_relaxed);
  const std::size_t held = mix_->held_samples();
  // No exchange loop is needed, since blocks are added by one thread at a time.
  if (held > held_peak_.load(std::memory_order_relaxed)) held_peak_.store(held, std::memory_order_relaxed);
}

std::expected<Wav, RecordingError> RecordingMixer::finish(CapturedAudio rest) {
  stop_thread();  // the thread's blocks all came before `rest`
  if (!mix_) return std::unexpected(RecordingError::kOutOfMemory);
  feed(Source::kMic, rest.mic_samples);
  feed(Source::kSys, rest.sys_samples);
  rest = {};
  // A block lost in any earlier round also ends here, so the caller gets an error and not a file
  // with a gap.
  if (failed_) return std::unexpected(RecordingError::kOutOfMemory);
  auto wav = std::move(*mix_).finish();
  mix_.reset();
  return wav;
}

void RecordingMixer::keep_for(std::string_view account) const noexcept {
  keeper::set_account(keeper_id_, account);
}

RecordingMixer::Stats RecordingMixer::stats() const {
  return {mic_taken_.load(std::memory_order_relaxed), sys_taken_.load(std::memory_order_relaxed),
          held_peak_.load(std::memory_order_relaxed), longest_take_ns_.load(std::memory_order_relaxed)};
}

}  // namespace talko
