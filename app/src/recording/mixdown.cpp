#include "recording/mixdown.hpp"

#include <algorithm>
#include <cmath>

#include "recording/audio_constants.hpp"

namespace talko {

std::vector<float> resample_linear(const std::vector<float>& samples, std::uint32_t from_rate,
                                   std::uint32_t to_rate) {
  if (samples.empty() || from_rate == to_rate) return samples;
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const auto m = static_cast<std::size_t>(ratio * static_cast<double>(samples.size()));
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double pos = static_cast<double>(i) / ratio;
    const auto idx = static_cast<std::size_t>(std::floor(pos));
    const float a = idx < samples.size() ? samples[idx] : 0.0f;
    const float b = idx + 1 < samples.size() ? samples[idx + 1] : a;
    const float frac = static_cast<float>(pos - static_cast<double>(idx));
    out[i] = a + (b - a) * frac;
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> mix_to_wav(CapturedAudio audio) {
  std::vector<float> mono;
  if (audio.mic_channels >= 2) {
    const std::size_t ch = audio.mic_channels;
    mono.resize((audio.mic_samples.size() + ch - 1) / ch);
    for (std::size_t f = 0; f < mono.size(); ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < ch && f * ch + c < audio.mic_samples.size(); ++c)
        sum += audio.mic_samples[f * ch + c];
      mono[f] = sum / static_cast<float>(ch);
    }
  } else {
    mono = std::move(audio.mic_samples);
  }
  const std::vector<float> mic48 = resample_linear(mono, audio.mic_rate, OUTPUT_RATE);
  const std::size_t n = std::max(mic48.size(), audio.sys_samples.size());
  if (n < MIN_MIX_SAMPLES) return std::unexpected("Запись слишком короткая");

  const std::uint64_t data_size = 2ull * n;
  if (data_size > 0xFFFFFFFFull - 36) return std::unexpected("Запись слишком длинная для файла WAV");
  std::vector<std::uint8_t> wav(44 + data_size);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) wav[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    wav[at] = static_cast<std::uint8_t>(v);
    wav[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  std::copy_n("RIFF", 4, wav.begin());
  put32(4, static_cast<std::uint32_t>(36 + data_size));
  std::copy_n("WAVEfmt ", 8, wav.begin() + 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, OUTPUT_RATE);
  put32(28, OUTPUT_RATE * 2);
  put16(32, 2);
  put16(34, 16);
  std::copy_n("data", 4, wav.begin() + 36);
  put32(40, static_cast<std::uint32_t>(data_size));
  for (std::size_t i = 0; i < n; ++i) {
    const float a = i < mic48.size() ? mic48[i] : 0.0f;
    const float b = i < audio.sys_samples.size() ? audio.sys_samples[i] : 0.0f;
    float x = std::clamp(a + b, -1.0f, 1.0f);
    if (std::isnan(x)) x = 0.0f;
    x = std::clamp(x, -1.0f, 1.0f);
    const auto s = static_cast<std::int32_t>(x * 32767.0f);
    put16(44 + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(s, -32768, 32767))));
  }
  return wav;
}

}  // namespace talko
