/*
 * Builds a 16-bit mono WAV in memory from the two captured tracks. The microphone is folded to
 * mono and brought to 48 kHz first, because the mix adds samples by index and takes the system
 * samples as they come, already mono at that rate. Each step is a pure function that returns a new
 * vector, so nothing is shared, and mix_to_wav fixes the order they run in. The order of
 * operations and the places where double narrows to float are part of the result.
 */
#pragma once

// The mixdown written the plain way, one full-length list per step, for tests to compare the
// one-pass implementation against. Slow and obviously right; never used by the application.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <vector>

#include "recording/captured_audio.hpp"
#include "recording/recording_error.hpp"

namespace talko::reference {

// A last frame cut short is still divided by the full channel count: stereo {0.2, 0.4, 0.6} folds
// to {0.3, 0.3}.
inline std::vector<float> fold_to_mono(const std::vector<float>& samples, std::uint16_t channels) {
  if (channels == 0 || channels == 1) return samples;
  std::vector<float> mono;
  mono.reserve(samples.size() / channels + 1);
  for (std::size_t start = 0; start < samples.size(); start += channels) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels && start + c < samples.size(); ++c) sum = sum + samples[start + c];
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

inline std::vector<float> resample_linear(const std::vector<float>& samples, std::uint32_t from_rate,
                                          std::uint32_t to_rate) {
  if (samples.empty() || from_rate == to_rate) return samples;
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  // The length is cut, not rounded: 3 samples from 32000 to 48000 Hz have ratio 1.5, and 4.5
  // becomes 4 outputs, read at positions 0, 0.67, 1.33 and 2.
  const double length = std::trunc(ratio * static_cast<double>(samples.size()));
  const auto m = static_cast<std::uint64_t>(length);
  std::vector<float> out;
  out.reserve(m);
  for (std::uint64_t i = 0; i < m; ++i) {
    // Positions stay in double because float cannot hold every index past 16777216, about 350 s at
    // 48 kHz.
    const double pos = static_cast<double>(i) / ratio;
    const auto idx = static_cast<std::uint64_t>(std::floor(pos));
    const float a = idx < samples.size() ? samples[idx] : 0.0f;
    // Past the last input the value is held, not faded to zero: doubling {a, b} gives a, their
    // midpoint, b, b.
    const float b = idx + 1 < samples.size() ? samples[idx + 1] : a;
    const double frac64 = pos - static_cast<double>(idx);
    const float frac = static_cast<float>(frac64);
    const float difference = b - a;
    const float product = difference * frac;
    const float sum = a + product;
    out.push_back(sum);
  }
  return out;
}

inline float clamp_unit(float x) {
  if (x < -1.0f) return -1.0f;
  if (x > 1.0f) return 1.0f;
  return x;
}

// The shorter track counts as silence to the end of the longer one. Clamping follows the sum, so
// 0.8 + 0.5 gives 1.0.
inline std::vector<float> mix(const std::vector<float>& mic48, const std::vector<float>& sys) {
  const std::size_t n = mic48.size() > sys.size() ? mic48.size() : sys.size();
  std::vector<float> track(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float a = i < mic48.size() ? mic48[i] : 0.0f;
    const float b = i < sys.size() ? sys[i] : 0.0f;
    track[i] = clamp_unit(a + b);
  }
  return track;
}

inline std::int16_t to_pcm16(float x) {
  const float scaled = clamp_unit(x) * 32767.0f;
  // NaN passes clamp_unit, since both comparisons are false, and converting it to an integer would
  // be undefined.
  if (std::isnan(scaled)) return 0;
  double whole = std::trunc(static_cast<double>(scaled));
  if (whole < -32768.0) whole = -32768.0;
  if (whole > 32767.0) whole = 32767.0;
  return static_cast<std::int16_t>(whole);
}

inline void append_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

inline std::vector<std::uint8_t> encode_wav(const std::vector<float>& track) {
  // Two bytes per sample: 48000 samples give a data size of 96000 and a RIFF size of 96036, which
  // leaves out the first 8 bytes of the file.
  const auto data_size = static_cast<std::uint32_t>(2 * track.size());
  std::vector<std::uint8_t> out;
  out.reserve(44 + 2 * track.size());
  for (char c : std::string("RIFF")) out.push_back(static_cast<std::uint8_t>(c));
  append_le(out, 36 + data_size, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  append_le(out, 16, 4);
  append_le(out, 1, 2);
  append_le(out, 1, 2);
  append_le(out, 48000, 4);
  append_le(out, 96000, 4);
  append_le(out, 2, 2);
  append_le(out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  append_le(out, data_size, 4);
  for (float x : track) append_le(out, static_cast<std::uint16_t>(to_pcm16(x)), 2);
  return out;
}

// The whole mixdown; refuses tracks too long for the file's sizes the same way only by length.
inline std::expected<std::vector<std::uint8_t>, RecordingError> mix_to_wav(const CapturedAudio& audio) {
  const std::vector<float> mono = fold_to_mono(audio.mic_samples, audio.mic_channels);
  const std::vector<float> mic48 = resample_linear(mono, audio.mic_rate, 48000);
  const std::size_t n = mic48.size() > audio.sys_samples.size() ? mic48.size() : audio.sys_samples.size();
  // Half a second at 48 kHz, measured on the longer track after resampling; exactly 24000 samples
  // pass.
  if (n < 24000) return std::unexpected(RecordingError::kTooShort);
  return encode_wav(mix(mic48, audio.sys_samples));
}

}  // namespace talko::reference
