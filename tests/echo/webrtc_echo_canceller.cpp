#include "echo/webrtc_echo_canceller.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace talko {

namespace {

constexpr int kRate = 48000;
// How much of the detected lag is left to the engine's own delay handling rather than taken off
// by the delay line. The detected lag is that of the strongest path; with 30 ms left (measured
// on the echo scene: 10 ms or less cost 15-20 dB of echo return, 20-70 ms all did alike) the
// earlier paths and the engine's estimator have room.
constexpr double kLagHeadroomMs = 30.0;

// The engine's float path wants samples within [-1, 1]; a single infinity in either stream
// would stay in its filter and make every later frame non-finite.
float within_full_scale(float s) { return std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f; }

class WebRtcEchoCanceller final : public EchoCanceller {
 public:
  WebRtcEchoCanceller(std::unique_ptr<webrtc::AudioProcessing> apm, std::size_t far_delay,
                      int stream_delay_ms)
      : apm_(std::move(apm)), far_line_(far_delay + kFrameSamples, 0.0f), stream_delay_ms_(stream_delay_ms) {}

  std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                           std::span<const float, kFrameSamples> near,
                                           std::span<float, kFrameSamples> cleaned) override {
    // The delay line: the far frame enters at the end, the frame of far_delay samples ago leaves
    // from the front.
    std::transform(far.begin(), far.end(), far_line_.end() - kFrameSamples, within_full_scale);
    std::copy(far_line_.begin(), far_line_.begin() + kFrameSamples, reference_.begin());
    std::copy(far_line_.begin() + kFrameSamples, far_line_.end(), far_line_.begin());

    const webrtc::StreamConfig mono(kRate, 1);
    const float* reference_in[] = {reference_.data()};
    float* reference_out[] = {reference_.data()};
    if (const int rc = apm_->ProcessReverseStream(reference_in, mono, mono, reference_out); rc != 0) {
      return std::unexpected("echo canceller: far end refused (" + std::to_string(rc) + ")");
    }
    std::transform(near.begin(), near.end(), near_.begin(), within_full_scale);
    if (const int rc = apm_->set_stream_delay_ms(stream_delay_ms_);
        rc != 0 && rc != webrtc::AudioProcessing::kBadStreamParameterWarning) {
      return std::unexpected("echo canceller: delay refused (" + std::to_string(rc) + ")");
    }
    const float* near_in[] = {near_.data()};
    float* near_out[] = {cleaned.data()};
    if (const int rc = apm_->ProcessStream(near_in, mono, mono, near_out); rc != 0) {
      return std::unexpected("echo canceller: microphone refused (" + std::to_string(rc) + ")");
    }
    return {};
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::vector<float> far_line_;
  std::array<float, kFrameSamples> reference_{};
  std::array<float, kFrameSamples> near_{};
  int stream_delay_ms_;
};

}  // namespace

std::expected<std::unique_ptr<EchoCanceller>, std::string> make_webrtc_echo_canceller(double far_lag_ms) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return std::unexpected(std::string("echo canceller: the engine could not be created"));
  const int rc = apm->high_pass_filter()->Enable(true) | apm->gain_control()->Enable(false) |
                 apm->noise_suppression()->Enable(false) |
                 apm->echo_cancellation()->enable_drift_compensation(false) |
                 // The lowest suppression keeps the local talker through double talk (-2.2 dB
                 // against -2.9 and -3.7 for the higher levels on the echo scene) and still
                 // takes the far end alone down by over 40 dB.
                 apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression) |
                 apm->echo_cancellation()->Enable(true);
  if (rc != 0)
    return std::unexpected("echo canceller: the engine refused its settings (" + std::to_string(rc) + ")");

  const double pre_ms = std::max(0.0, far_lag_ms - kLagHeadroomMs);
  const auto far_delay = static_cast<std::size_t>(std::lround(pre_ms * kRate / 1000.0));
  const int stream_delay = static_cast<int>(std::lround(far_lag_ms - pre_ms));
  return std::make_unique<WebRtcEchoCanceller>(std::move(apm), far_delay, stream_delay);
}

}  // namespace talko
