#include "recording/bleed_detector.hpp"

#include <algorithm>
#include <cmath>

namespace talko {

namespace {

// Far-end frames quieter than this (mean power, -50 dBFS) count as the far end not talking.
constexpr double kFarTalkPower = 1e-5;
// A window tells something only if the far end talks in at least this share of it.
constexpr double kMinFarTalkShare = 0.25;
// Windows agree when their lags lie within this many frames of the streak's first.
constexpr double kLagTolerance = 1.5;

struct Moments {
  double mean = 0;
  double spread = 0;  // sum of squared deviations
};

Moments moments(const double* values, std::size_t count) {
  Moments m;
  for (std::size_t i = 0; i < count; ++i) m.mean += values[i];
  m.mean /= static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) m.spread += (values[i] - m.mean) * (values[i] - m.mean);
  return m;
}

double covariance(const double* a, double mean_a, const double* b, double mean_b, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += (a[i] - mean_a) * (b[i] - mean_b);
  return sum;
}

}  // namespace

BleedDetector::BleedDetector() {
  far_env_.reserve(kWindowFrames + kMaxLagFrames + kHopFrames);
  near_env_.reserve(kWindowFrames + kHopFrames);
}

void BleedDetector::feed(std::span<const float> far, std::span<const float> near) {
  const std::size_t count = std::max(far.size(), near.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double f = i < far.size() ? far[i] : 0.0f;
    const double n = i < near.size() ? near[i] : 0.0f;
    far_sum_ += f * f;
    near_sum_ += n * n;
    if (++in_frame_ == kFrameSamples) close_frame();
  }
}

void BleedDetector::close_frame() {
  // A non-finite sample would poison every window it touches; such a frame counts as silence.
  const auto power = [](double sum) {
    const double p = sum / static_cast<double>(kFrameSamples);
    return std::isfinite(p) ? p : 0.0;
  };
  far_env_.push_back(power(far_sum_));
  near_env_.push_back(power(near_sum_));
  far_sum_ = near_sum_ = 0;
  in_frame_ = 0;
  if (++frames_since_scan_ >= kHopFrames && far_env_.size() >= kWindowFrames + kMaxLagFrames) {
    frames_since_scan_ = 0;
    scan_window();
  }
  // Only the newest window (and the far end's lags before it) is ever read.
  if (near_env_.size() >= kWindowFrames + kHopFrames) {
    near_env_.erase(near_env_.begin(), near_env_.end() - kWindowFrames);
  }
  if (far_env_.size() >= kWindowFrames + kMaxLagFrames + kHopFrames) {
    far_env_.erase(far_env_.begin(), far_env_.end() - (kWindowFrames + kMaxLagFrames));
  }
}

std::optional<BleedDetector::WindowPeak> BleedDetector::window_peak() const {
  // Amplitude envelopes for the correlation: power ones let a few loud syllables decide it.
  std::vector<double> near_amp(kWindowFrames);
  const double* near_pow = near_env_.data() + (near_env_.size() - kWindowFrames);
  for (std::size_t i = 0; i < kWindowFrames; ++i) near_amp[i] = std::sqrt(near_pow[i]);
  const std::size_t far_frames = kWindowFrames + kMaxLagFrames;
  const double* far_pow = far_env_.data() + (far_env_.size() - far_frames);
  std::vector<double> far_amp(far_frames);
  for (std::size_t i = 0; i < far_frames; ++i) far_amp[i] = std::sqrt(far_pow[i]);

  const Moments near_m = moments(near_amp.data(), kWindowFrames);
  if (near_m.spread <= 0) return std::nullopt;
  // Far frame for near frame i at lag L: far_amp[i + offset - L].
  constexpr std::size_t offset = kMaxLagFrames;
  constexpr std::size_t max_lag = kMaxLagFrames;
  std::vector<double> corr(max_lag + 1, 0.0);
  for (std::size_t lag = 0; lag <= max_lag; ++lag) {
    const double* f = far_amp.data() + offset - lag;
    const Moments far_m = moments(f, kWindowFrames);
    if (far_m.spread <= 0) continue;
    corr[lag] = covariance(near_amp.data(), near_m.mean, f, far_m.mean, kWindowFrames) /
                std::sqrt(near_m.spread * far_m.spread);
  }
  const std::size_t best =
      static_cast<std::size_t>(std::max_element(corr.begin(), corr.end()) - corr.begin());
  if (corr[best] < kMinCorrelation) return std::nullopt;

  // Between frames: the vertex of the parabola through the peak and its neighbours.
  double lag = static_cast<double>(best);
  if (best > 0 && best < max_lag) {
    const double a = corr[best - 1];
    const double b = corr[best];
    const double c = corr[best + 1];
    const double curvature = a - 2 * b + c;
    if (curvature < 0) lag += std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
  }

  // The level from the power envelopes: the microphone's power is the far end's times the
  // bleed's gain plus whatever else it hears, which does not follow the far end.
  const double* f = far_pow + offset - best;
  const Moments far_pm = moments(f, kWindowFrames);
  const Moments near_pm = moments(near_pow, kWindowFrames);
  const double slope = covariance(near_pow, near_pm.mean, f, far_pm.mean, kWindowFrames) / far_pm.spread;
  if (!(slope > 0)) return std::nullopt;
  return WindowPeak{lag, corr[best], 10 * std::log10(slope)};
}

void BleedDetector::scan_window() {
  const double* far_now = far_env_.data() + (far_env_.size() - kWindowFrames);
  const auto talking =
      std::count_if(far_now, far_now + kWindowFrames, [](double p) { return p > kFarTalkPower; });
  // While the far end is silent the microphone says nothing about bleed: neither for nor against.
  if (static_cast<double>(talking) < kMinFarTalkShare * kWindowFrames) return;

  const auto peak = window_peak();
  if (!peak) {
    streak_.clear();
    return;
  }
  if (!streak_.empty() && std::abs(peak->lag_frames - streak_.front().lag_frames) > kLagTolerance)
    streak_.clear();
  streak_.push_back(*peak);
  if (streak_.size() > kAgreeingWindows) streak_.erase(streak_.begin());
  if (streak_.size() < kAgreeingWindows) return;

  Bleed found;
  for (const WindowPeak& w : streak_) {
    found.lag_ms += w.lag_frames * 10.0;
    found.level_db += w.level_db;
    found.correlation += w.correlation;
  }
  const double n = static_cast<double>(streak_.size());
  found.lag_ms /= n;
  found.level_db /= n;
  found.correlation /= n;
  bleed_ = found;
}

}  // namespace talko
