#include "recording/mixdown.hpp"

#include <algorithm>
#include <array>

#include "recording/audio_constants.hpp"
#include "recording/wav_writer.hpp"

namespace talko {
namespace mixdown {
namespace {

// Output samples encoded per step of mix_to_wav: small enough to stay in the first-level cache
// on its way into the WAV buffer.
constexpr std::size_t kBlockSamples = 4096;

// The microphone folded to mono on demand; each frame is folded when first needed.
class MonoMic {
 public:
  explicit MonoMic(const MixSources& src)
      : samples_(src.mic),
        channels_(src.mic_channels),
        size_(folded_length(src.mic.size(), src.mic_channels)) {}

  std::size_t size() const noexcept { return size_; }
  float operator[](std::size_t j) const noexcept { return fold_frame(samples_, channels_, j); }

 private:
  std::span<const float> samples_;
  std::uint16_t channels_;
  std::size_t size_;
};

// The microphone at OUTPUT_RATE, read in ascending order of output index. It keeps the two
// input samples around the last position, so each input frame is folded about once however
// the rates compare. Gives exactly resample_linear's values.
class ResampledMic {
 public:
  ResampledMic(const MonoMic& mono, double ratio) : mono_(mono), ratio_(ratio) {}

  float operator()(std::size_t i) noexcept {
    const Position p = resample_position(i, ratio_);
    if (!valid_ || p.idx != idx_) load(p.idx);
    return interpolate(a_, b_, p.frac);
  }

 private:
  // a = input[idx] (0 past the end), b = input[idx + 1] (a past the end).
  void load(std::size_t idx) noexcept {
    const std::size_t n = mono_.size();
    if (valid_ && idx == idx_ + 1 && idx < n) {
      a_ = b_;  // b_ was input[idx_ + 1] because that lies inside the input
    } else {
      a_ = idx < n ? mono_[idx] : 0.0f;
    }
    b_ = idx + 1 < n ? mono_[idx + 1] : a_;
    idx_ = idx;
    valid_ = true;
  }

  const MonoMic& mono_;
  double ratio_;
  bool valid_ = false;
  std::size_t idx_ = 0;
  float a_ = 0.0f;
  float b_ = 0.0f;
};

bool needs_resampling(const MixSources& src, const MonoMic& mono) noexcept {
  return mono.size() != 0 && src.mic_rate != OUTPUT_RATE;
}

}  // namespace

std::size_t mic_output_length(const MixSources& src) noexcept {
  const MonoMic mono(src);
  if (!needs_resampling(src, mono)) return mono.size();
  if (src.mic_rate == 0) return 0;
  return resampled_length(mono.size(), resample_ratio(src.mic_rate, OUTPUT_RATE));
}

std::size_t mixed_length(const MixSources& src) noexcept {
  return std::max(mic_output_length(src), src.sys.size());
}

void mix_range(const MixSources& src, std::size_t first, std::span<std::int16_t> out) noexcept {
  const MonoMic mono(src);
  const std::size_t mic_len = mic_output_length(src);
  const std::size_t sys_len = src.sys.size();
  const std::size_t end = first + out.size();
  // Past its end a source contributes 0.0, added like any sample.
  auto sys_at = [&](std::size_t i) { return i < sys_len ? src.sys[i] : 0.0f; };
  if (!needs_resampling(src, mono)) {
    for (std::size_t i = first; i < end; ++i) {
      const float a = i < mic_len ? mono[i] : 0.0f;
      out[i - first] = encode_sample(mix_pair(a, sys_at(i)));
    }
    return;
  }
  ResampledMic mic(mono, resample_ratio(src.mic_rate, OUTPUT_RATE));
  for (std::size_t i = first; i < end; ++i) {
    const float a = i < mic_len ? mic(i) : 0.0f;
    out[i - first] = encode_sample(mix_pair(a, sys_at(i)));
  }
}

}  // namespace mixdown

std::vector<float> resample_linear(const std::vector<float>& samples, std::uint32_t from_rate,
                                   std::uint32_t to_rate) {
  if (samples.empty() || from_rate == to_rate) return samples;
  if (from_rate == 0) return {};
  const double ratio = mixdown::resample_ratio(from_rate, to_rate);
  std::vector<float> out(mixdown::resampled_length(samples.size(), ratio));
  const std::size_t n = samples.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const mixdown::Position p = mixdown::resample_position(i, ratio);
    const float a = p.idx < n ? samples[p.idx] : 0.0f;
    const float b = p.idx + 1 < n ? samples[p.idx + 1] : a;
    out[i] = mixdown::interpolate(a, b, p.frac);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> mix_to_wav(CapturedAudio audio) {
  const mixdown::MixSources src{audio.mic_samples, audio.mic_channels, audio.mic_rate, audio.sys_samples};
  if (audio.mic_rate == 0 && !audio.mic_samples.empty()) return std::unexpected(kMicRateUnknownError);
  const std::size_t n = mixdown::mixed_length(src);
  if (n < MIN_MIX_SAMPLES) return std::unexpected("Запись слишком короткая");

  auto writer = WavWriter::create(n);
  if (!writer) return std::unexpected(std::move(writer.error()));
  std::array<std::int16_t, mixdown::kBlockSamples> block;
  for (std::size_t first = 0; first < n; first += block.size()) {
    const std::span<std::int16_t> out(block.data(), std::min(block.size(), n - first));
    mixdown::mix_range(src, first, out);
    writer->write_samples(out);
  }
  return std::move(*writer).finish();
}

}  // namespace talko
