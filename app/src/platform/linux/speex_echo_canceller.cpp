#include "platform/linux/speex_echo_canceller.hpp"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace talko {

namespace {

constexpr int kRate = 48000;
// The filter has no delay estimation: the far end is delayed by the detected lag (that of the
// strongest path) less this margin, so paths up to kLagMarginMs earlier, and a lag that moves by
// that much, still fall inside the filter.
constexpr double kLagMarginMs = 30.0;
// The filter's span after the delay line: the margin plus the room. On the echo scenes 60 ms did
// better than 80 or 100 ms (far end alone -39 dB against -37 and -35 dB: a longer filter
// converges slower) at about the same cost.
constexpr int kFilterMs = 60;

// The engine takes 16-bit samples; one non-finite sample must not reach it as garbage.
std::int16_t to_pcm(float s) {
  const float v = std::isfinite(s) ? std::clamp(s * 32768.0f, -32768.0f, 32767.0f) : 0.0f;
  return static_cast<std::int16_t>(std::lround(v));
}

struct EchoStateDeleter {
  void operator()(SpeexEchoState* s) const { speex_echo_state_destroy(s); }
};
struct PreprocessStateDeleter {
  void operator()(SpeexPreprocessState* s) const { speex_preprocess_state_destroy(s); }
};
using EchoState = std::unique_ptr<SpeexEchoState, EchoStateDeleter>;
using PreprocessState = std::unique_ptr<SpeexPreprocessState, PreprocessStateDeleter>;

class SpeexEchoCanceller final : public EchoCanceller {
 public:
  SpeexEchoCanceller(EchoState echo, PreprocessState residual, std::size_t far_delay)
      : echo_(std::move(echo)), residual_(std::move(residual)), far_line_(far_delay + kFrameSamples, 0) {}

  std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                           std::span<const float, kFrameSamples> near,
                                           std::span<float, kFrameSamples> cleaned) override {
    // The delay line: the far frame enters at the end, the one of far_delay samples ago is at the
    // front, where the filter reads it.
    std::transform(far.begin(), far.end(), far_line_.end() - kFrameSamples, to_pcm);
    std::transform(near.begin(), near.end(), near_.begin(), to_pcm);
    speex_echo_cancellation(echo_.get(), near_.data(), far_line_.data(), out_.data());
    std::copy(far_line_.begin() + kFrameSamples, far_line_.end(), far_line_.begin());
    speex_preprocess_run(residual_.get(), out_.data());
    std::transform(out_.begin(), out_.end(), cleaned.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    return {};
  }

 private:
  EchoState echo_;
  PreprocessState residual_;
  std::vector<std::int16_t> far_line_;
  std::array<std::int16_t, kFrameSamples> near_{};
  std::array<std::int16_t, kFrameSamples> out_{};
};

}  // namespace

std::expected<std::unique_ptr<EchoCanceller>, std::string> make_speex_echo_canceller(double far_lag_ms) {
  EchoState echo(speex_echo_state_init(EchoCanceller::kFrameSamples, kRate * kFilterMs / 1000));
  if (!echo) return std::unexpected(std::string("echo canceller: the filter could not be created"));
  PreprocessState residual(speex_preprocess_state_init(EchoCanceller::kFrameSamples, kRate));
  if (!residual)
    return std::unexpected(std::string("echo canceller: the echo suppressor could not be created"));
  int rate = kRate;
  int on = 1, off = 0;
  // The preprocessor removes residual echo only through its "denoise" gains; with the noise
  // floor's attenuation at 0 dB they take off echo and leave the room's noise (and the local
  // talker's level) alone. No gain control: it would move the local talker's level.
  int noise_attenuation_db = 0;
  if (speex_echo_ctl(echo.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate) != 0 ||
      speex_preprocess_ctl(residual.get(), SPEEX_PREPROCESS_SET_ECHO_STATE, echo.get()) != 0 ||
      speex_preprocess_ctl(residual.get(), SPEEX_PREPROCESS_SET_DENOISE, &on) != 0 ||
      speex_preprocess_ctl(residual.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise_attenuation_db) != 0 ||
      speex_preprocess_ctl(residual.get(), SPEEX_PREPROCESS_SET_AGC, &off) != 0) {
    return std::unexpected(std::string("echo canceller: the engine refused its settings"));
  }
  const double delay_ms = std::max(0.0, far_lag_ms - kLagMarginMs);
  const auto far_delay = static_cast<std::size_t>(std::lround(delay_ms * kRate / 1000.0));
  return std::make_unique<SpeexEchoCanceller>(std::move(echo), std::move(residual), far_delay);
}

}  // namespace talko
