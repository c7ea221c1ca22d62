/*
 * Turns the peak of each arriving block into a level and a state that other threads can poll
 * without locks. on_block() keeps the largest peak per 10 ms bucket in a small ring and moves the
 * time marks forward, while the device marks and events set the stored state. status() takes the
 * maximum over the recent buckets and works out kSilent from the last audible time; that state is
 * never stored. Times are milliseconds since origin_.
 */
#include "recording/source_monitor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace talko {
namespace {

// 10^(-70/20): a block whose peak stays below this is not heard.
const float kSilencePeak = static_cast<float>(std::pow(10.0, kSilenceThresholdDbfs / 20.0));
// About 0.0056 of full scale, so a peak of 0.003 counts as heard but not as sound.
const float kSoundPeak = static_cast<float>(std::pow(10.0, kSoundThresholdDbfs / 20.0));

// Bucket 7 with a peak of 0.5 becomes 0x000000073F000000.
constexpr std::uint64_t pack(std::uint32_t bucket, float peak) {
  return (static_cast<std::uint64_t>(bucket) << 32) | std::bit_cast<std::uint32_t>(peak);
}
constexpr std::uint32_t bucket_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
constexpr float peak_of(std::uint64_t slot) { return std::bit_cast<float>(static_cast<std::uint32_t>(slot)); }

}  // namespace

std::string_view source_state_name(SourceState state) noexcept {
  switch (state) {
    case SourceState::kOk:
      return "ok";
    case SourceState::kSilent:
      return "silent";
    case SourceState::kNone:
      return "none";
    case SourceState::kLost:
      return "lost";
  }
  return "ok";
}

SourceMonitor::SourceMonitor(const MonotonicClock& clock, Quiet quiet) noexcept
    : clock_(clock), origin_(clock.now()), quiet_(quiet) {}

std::int64_t SourceMonitor::elapsed_ms() const noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - origin_).count();
}

void SourceMonitor::move_forward(std::atomic<std::int64_t>& mark, std::int64_t now_ms) noexcept {
  // Only forward: an attach and a block racing must not set the time back.
  std::int64_t seen = mark.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop also ends once another thread has stored a later
  // time.
  while (seen < now_ms && !mark.compare_exchange_weak(seen, now_ms, std::memory_order_relaxed)) {
  }
}

void SourceMonitor::on_block(float peak) noexcept {
  const std::int64_t now = elapsed_ms();
  // Written as a negated comparison because every comparison with NaN is false.
  if (!(peak >= 0.0f)) peak = 0.0f;  // NaN carries no level
  if (peak >= kSilencePeak) move_forward(last_heard_ms_, now);
  if (peak >= kSoundPeak) move_forward(last_sound_ms_, now);
  if (state_.load(std::memory_order_relaxed) != SourceState::kOk) {
    // The time first, so a reader that sees kOk never pairs it with a stale silence.
    move_forward(last_heard_ms_, now);
    state_.store(SourceState::kOk, std::memory_order_release);
  }

  // At 1234 ms the bucket is 123, which lands in slot 11 of 16.
  const auto bucket = static_cast<std::uint32_t>(now / kBucket.count());
  auto& slot = peaks_[bucket % kRing];
  std::uint64_t old = slot.load(std::memory_order_relaxed);
  for (;;) {
    // A slot still holding another bucket, such as 107 when 123 arrives, is overwritten and not
    // merged, so old peaks cannot leak into the new bucket.
    const float kept = bucket_of(old) == bucket ? std::max(peak_of(old), peak) : peak;
    if (slot.compare_exchange_weak(old, pack(bucket, kept), std::memory_order_relaxed)) break;
  }
}

void SourceMonitor::mark_none() noexcept { state_.store(SourceState::kNone, std::memory_order_release); }

void SourceMonitor::mark_lost() noexcept { state_.store(SourceState::kLost, std::memory_order_release); }

// Moves the time before the state, for the same reason as on_block().
void SourceMonitor::mark_attached() noexcept {
  move_forward(last_heard_ms_, elapsed_ms());
  state_.store(SourceState::kOk, std::memory_order_release);
}

void SourceMonitor::on_event(const SourceEvent& event) noexcept {
  switch (event.kind) {
    case SourceEventKind::kLost:
      return mark_lost();
    case SourceEventKind::kMissing:
      return mark_none();
    case SourceEventKind::kSwitched:
    case SourceEventKind::kReconnected:
      return mark_attached();
  }
}

MonotonicClock::time_point SourceMonitor::last_sound() const noexcept {
  return origin_ + std::chrono::milliseconds(last_sound_ms_.load(std::memory_order_relaxed));
}

SourceStatus SourceMonitor::status() const noexcept {
  const std::int64_t now = elapsed_ms();
  const auto current = static_cast<std::uint32_t>(now / kBucket.count());
  float peak = 0.0f;
  for (const auto& slot : peaks_) {
    const std::uint64_t v = slot.load(std::memory_order_relaxed);
    const std::uint32_t b = bucket_of(v);
    // With current at 123 this accepts buckets 114 to 123. A slot never written reads as bucket 0
    // with peak 0, which cannot raise the maximum.
    if (b <= current && current - b < kWindowBuckets) peak = std::max(peak, peak_of(v));
  }

  SourceStatus out;
  // The acquire pairs with the release stores, so a kOk seen here comes with the time mark set
  // before it.
  out.state = state_.load(std::memory_order_acquire);
  if (out.state == SourceState::kOk && quiet_ == Quiet::kIsAWarning &&
      now - last_heard_ms_.load(std::memory_order_relaxed) >=
          std::chrono::duration_cast<std::chrono::milliseconds>(kSilenceLimit).count()) {
    out.state = SourceState::kSilent;
  }
  // Zero is handled apart because its logarithm is minus infinity, which the next line would turn
  // into the ceiling; a peak of 0.5 gives about -6 dBFS.
  const double db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : kLevelFloorDbfs;
  out.level_dbfs = std::isfinite(db) ? std::clamp(db, kLevelFloorDbfs, kLevelCeilingDbfs) : kLevelCeilingDbfs;
  return out;
}

}  // namespace talko
