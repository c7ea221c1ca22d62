#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "recording/audio_backend.hpp"
#include "recording/monotonic_clock.hpp"

namespace talko {

// Whether a source is being heard. kSilent: blocks may arrive, but nothing audible for
// kSilenceLimit (a muted or dead microphone). kNone: there is no such device, or it could not
// be opened. kLost: its device went away and nothing has been attached since.
enum class SourceState : std::uint8_t { kOk, kSilent, kNone, kLost };

// "ok", "silent", "none", "lost": the names the page knows.
std::string_view source_state_name(SourceState state) noexcept;

// The lowest level reported: digital silence and anything below it.
inline constexpr double kLevelFloorDbfs = -100.0;
// The highest: a float source may deliver more than full scale, or even infinities, and the
// level must stay a number.
inline constexpr double kLevelCeilingDbfs = 20.0;
// Below this a microphone counts as not hearing anything (room noise of a live one is well above).
inline constexpr double kSilenceThresholdDbfs = -70.0;
inline constexpr std::chrono::seconds kSilenceLimit{5};
// Above this a source is taken to carry the meeting (speech, not a room's or a line's noise): a
// recording in which no source reaches it for long is probably one left running after the end.
inline constexpr double kSoundThresholdDbfs = -45.0;
// The level is the peak of what arrived within this last stretch of time.
inline constexpr std::chrono::milliseconds kLevelWindow{100};

struct SourceStatus {
  SourceState state = SourceState::kOk;
  double level_dbfs = kLevelFloorDbfs;  // peak of the last kLevelWindow, within floor and ceiling
};

// The live level and state of one source of a recording.
//
// The capture path feeds it one number per block (the block's peak magnitude, found while the
// samples are converted anyway); the capture threads and the sound server's events mark what
// happened to the device. status() is a snapshot of atomics: any thread, never waits, so the
// window's thread may ask as often as it likes. Nothing here allocates or locks.
class SourceMonitor {
 public:
  // Quiet system audio only means nobody else is talking; a quiet microphone is a warning.
  enum class Quiet : std::uint8_t { kIsAWarning, kIsNormal };

  // The clock must outlive the monitor. The silence limit counts from here.
  SourceMonitor(const MonotonicClock& clock, Quiet quiet) noexcept;
  SourceMonitor(const SourceMonitor&) = delete;
  SourceMonitor& operator=(const SourceMonitor&) = delete;

  // A block arrived whose largest sample magnitude is `peak` (1.0 = full scale). A block also
  // means the source is there: a lost or missing one counts as attached again.
  void on_block(float peak) noexcept;

  // No such device, or it could not be opened.
  void mark_none() noexcept;
  // The device went away (the stream failed, was suspended or moved off it).
  void mark_lost() noexcept;
  // A device is attached again (or afresh); the silence limit starts over.
  void mark_attached() noexcept;
  // What the sound server reported of the source's device: lost, missing from the start, or
  // another device (or the same one after a reconnect) recording now.
  void on_event(const SourceEvent& event) noexcept;

  SourceStatus status() const noexcept;

  // When a block last reached kSoundThresholdDbfs (the monitor's creation until one has).
  MonotonicClock::time_point last_sound() const noexcept;

 private:
  static constexpr std::chrono::milliseconds kBucket{10};
  static constexpr std::uint32_t kWindowBuckets = kLevelWindow / kBucket;
  static constexpr std::size_t kRing = 16;  // more than kWindowBuckets, so a read never sees a slot reused
  static_assert(kRing > kWindowBuckets);

  std::int64_t elapsed_ms() const noexcept;
  static void move_forward(std::atomic<std::int64_t>& mark, std::int64_t now_ms) noexcept;

  const MonotonicClock& clock_;
  const MonotonicClock::time_point origin_;
  const Quiet quiet_;
  std::atomic<SourceState> state_{SourceState::kOk};
  std::atomic<std::int64_t> last_heard_ms_{0};  // since origin_: the last audible block, or an attach
  std::atomic<std::int64_t> last_sound_ms_{0};  // since origin_: the last block at kSoundThresholdDbfs
  // Per 10 ms bucket of arrival time: the bucket's number (high half) and the largest peak seen
  // in it, as float bits (low half), in one word so a reader never pairs a number with another
  // bucket's peak.
  std::array<std::atomic<std::uint64_t>, kRing> peaks_{};
};

}  // namespace talko
