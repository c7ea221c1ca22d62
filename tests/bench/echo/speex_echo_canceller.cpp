#include "bench/echo/speex_echo_canceller.hpp"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace talko::test {

namespace {

constexpr int kRate = 48000;
// The same pre-alignment as the WebRTC engine gets; Speex has no delay estimation of its own, so
// its filter must span the rest: 30 ms of headroom plus the room (the scene's second path is 15 ms
// after the first) with margin. 60 ms measured better and cheaper than 100 ms on the echo scene
// (far only -33 dB against -29 dB, and about 12 % less CPU).
constexpr double kLagHeadroomMs = 30.0;
constexpr int kFilterMs = 60;

std::int16_t to_pcm(float s) {
  const float v = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
  return static_cast<std::int16_t>(std::lround(v * 32767.0f));
}

class SpeexEchoCanceller final : public EchoCanceller {
 public:
  explicit SpeexEchoCanceller(std::size_t far_delay)
      : echo_(speex_echo_state_init(kFrameSamples, kRate * kFilterMs / 1000)),
        pre_(speex_preprocess_state_init(kFrameSamples, kRate)),
        far_line_(far_delay + kFrameSamples, 0) {
    int rate = kRate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    // Like the WebRTC engine: no noise suppression, no gain control.
    int off = 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
  }
  ~SpeexEchoCanceller() override {
    speex_preprocess_state_destroy(pre_);
    speex_echo_state_destroy(echo_);
  }
  SpeexEchoCanceller(const SpeexEchoCanceller&) = delete;
  SpeexEchoCanceller& operator=(const SpeexEchoCanceller&) = delete;

  std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                           std::span<const float, kFrameSamples> near,
                                           std::span<float, kFrameSamples> cleaned) override {
    std::transform(far.begin(), far.end(), far_line_.end() - kFrameSamples, to_pcm);
    std::transform(near.begin(), near.end(), near_.begin(), to_pcm);
    speex_echo_cancellation(echo_, near_.data(), far_line_.data(), out_.data());
    std::copy(far_line_.begin() + kFrameSamples, far_line_.end(), far_line_.begin());
    speex_preprocess_run(pre_, out_.data());
    std::transform(out_.begin(), out_.end(), cleaned.begin(), [](std::int16_t s) { return s / 32768.0f; });
    return {};
  }

 private:
  SpeexEchoState* echo_;
  SpeexPreprocessState* pre_;
  std::vector<std::int16_t> far_line_;
  std::array<std::int16_t, kFrameSamples> near_{};
  std::array<std::int16_t, kFrameSamples> out_{};
};

}  // namespace

std::expected<std::unique_ptr<EchoCanceller>, std::string> make_speex_echo_canceller(double far_lag_ms) {
  const double pre_ms = std::max(0.0, far_lag_ms - kLagHeadroomMs);
  return std::make_unique<SpeexEchoCanceller>(static_cast<std::size_t>(std::lround(pre_ms * kRate / 1000.0)));
}

}  // namespace talko::test
