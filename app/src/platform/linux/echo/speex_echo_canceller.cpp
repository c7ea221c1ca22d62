#include "platform/linux/echo/speex_echo_canceller.hpp"

#include <speex/speex_echo.h>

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
// The filter's span after the delay line: the margin plus the room. On the played echo scene,
// with the far end alone, 80 ms did worse (-28.0 dB against -29.6 dB: a longer filter converges
// slower) at more cost; 40 ms did better (-33.7 dB) but leaves a room only 10 ms past the lag.
constexpr int kFilterMs = 60;

// The engine takes 16-bit samples; one non-finite sample must not reach it as garbage.
std::int16_t to_pcm(float s) {
  const float v = std::isfinite(s) ? std::clamp(s * 32768.0f, -32768.0f, 32767.0f) : 0.0f;
  return static_cast<std::int16_t>(std::lrint(v));
}

struct EchoStateDeleter {
  void operator()(SpeexEchoState* s) const { speex_echo_state_destroy(s); }
};
using EchoState = std::unique_ptr<SpeexEchoState, EchoStateDeleter>;

// The filter alone, without SpeexDSP's preprocessor and its residual echo suppression: that
// suppressor hands its output back one frame (10 ms) late, which would move the microphone
// against the system audio in the mix from the moment cancelling begins, and it costs half as
// much again as the filter.
class SpeexEchoCanceller final : public EchoCanceller {
 public:
  SpeexEchoCanceller(EchoState echo, std::size_t far_delay)
      : echo_(std::move(echo)), far_line_(far_delay + kFrameSamples, 0) {}

  std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                           std::span<const float, kFrameSamples> near,
                                           std::span<float, kFrameSamples> cleaned) override {
    // The delay line: the far frame enters at the end, the one of far_delay samples ago is at the
    // front, where the filter reads it.
    std::transform(far.begin(), far.end(), far_line_.end() - kFrameSamples, to_pcm);
    std::transform(near.begin(), near.end(), near_.begin(), to_pcm);
    speex_echo_cancellation(echo_.get(), near_.data(), far_line_.data(), out_.data());
    std::copy(far_line_.begin() + kFrameSamples, far_line_.end(), far_line_.begin());
    std::transform(out_.begin(), out_.end(), cleaned.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    return {};
  }

 private:
  EchoState echo_;
  std::vector<std::int16_t> far_line_;
  std::array<std::int16_t, kFrameSamples> near_{};
  std::array<std::int16_t, kFrameSamples> out_{};
};

}  // namespace

std::expected<std::unique_ptr<EchoCanceller>, std::string> make_speex_echo_canceller(double far_lag_ms) {
  EchoState echo(speex_echo_state_init(EchoCanceller::kFrameSamples, kRate * kFilterMs / 1000));
  if (!echo) return std::unexpected(std::string("echo canceller: the filter could not be created"));
  int rate = kRate;
  if (speex_echo_ctl(echo.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate) != 0)
    return std::unexpected(std::string("echo canceller: the filter refused its rate"));
  const double delay_ms = std::max(0.0, far_lag_ms - kLagMarginMs);
  const auto far_delay = static_cast<std::size_t>(std::lround(delay_ms * kRate / 1000.0));
  return std::make_unique<SpeexEchoCanceller>(std::move(echo), far_delay);
}

}  // namespace talko
