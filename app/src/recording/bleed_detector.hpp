#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace talko {

// What the detector found: the microphone hears the speakers.
struct Bleed {
  double lag_ms = 0;       // how much later the far end's sound reaches the microphone
  double level_db = 0;     // the microphone's copy relative to the far end, in power
  double correlation = 0;  // of the envelopes at that lag, 0..1
};

// Finds speaker bleed from what both sources carry anyway: the far end (the system audio, what
// the speakers play) and the near end (the microphone), mono 48 kHz on one timeline. It keeps
// only 10 ms power envelopes, so it costs a few operations a sample; every second it correlates
// the last few seconds of envelopes at lags 0-500 ms. Bleed is reported once several successive
// windows in which the far end talks agree on one strong peak; a local talker alone, a silent
// far end or a headset never produce such a run.
class BleedDetector {
 public:
  static constexpr std::size_t kFrameSamples = 480;   // 10 ms at 48 kHz
  static constexpr std::size_t kWindowFrames = 300;   // 3 s correlated at a time
  static constexpr std::size_t kHopFrames = 100;      // a new window every second
  static constexpr std::size_t kMaxLagFrames = 50;    // 500 ms
  static constexpr std::size_t kAgreeingWindows = 3;  // in a row, at one lag
  static constexpr double kMinCorrelation = 0.6;

  BleedDetector();

  // Both spans cover the same stretch of the timeline (equal lengths; a shorter one is taken as
  // silence for the rest).
  void feed(std::span<const float> far, std::span<const float> near);

  // The bleed once found, refreshed by later agreeing windows; nullopt while none was found.
  const std::optional<Bleed>& bleed() const { return bleed_; }

 private:
  struct WindowPeak {
    double lag_frames;
    double correlation;
    double level_db;
  };
  void close_frame();
  void scan_window();
  std::optional<WindowPeak> window_peak() const;

  double far_sum_ = 0;
  double near_sum_ = 0;
  std::size_t in_frame_ = 0;
  // Envelopes, oldest first: the far end keeps kMaxLagFrames more of the past than the near end.
  std::vector<double> far_env_;
  std::vector<double> near_env_;
  std::size_t frames_since_scan_ = 0;
  std::vector<WindowPeak> streak_;
  std::optional<Bleed> bleed_;
};

}  // namespace talko
