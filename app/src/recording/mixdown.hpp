#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "recording/captured_audio.hpp"
#include "recording/recording_error.hpp"

namespace talko {

// Linear-interpolation resampler: positions in doubles, interpolation in floats, no filtering.
// Returns a copy of the input when it is empty or the rates are equal, and an empty list when
// from_rate is 0 (no position is defined then). The output must fit in memory.
std::vector<float> resample_linear(const std::vector<float>& samples, std::uint32_t from_rate,
                                   std::uint32_t to_rate);

// Folds the microphone to mono, brings it to OUTPUT_RATE, adds the system audio, and encodes
// the mix as a mono 16-bit 48 kHz WAV file in memory, in one pass straight into the WAV buffer,
// which is allocated once at its final size. Fails with kTooShort below MIN_MIX_SAMPLES, or
// with the WAV writer's error.
std::expected<std::vector<std::uint8_t>, RecordingError> mix_to_wav(CapturedAudio audio);

// The mixdown's steps as small pure functions, and the one pass that runs them (mix_range).
// mix_to_wav and talko mix both go through mix_range, and so must a mixer that works while the
// recording runs, so that all of them give the same bytes. Every float operation is written
// out in the order that defines the result, and the build forbids contraction into fused
// multiply-add and fast-math, so the results are bit-exact on every input.
namespace mixdown {

// Mono samples made from `samples` interleaved values: one per frame, a trailing partial frame
// included. With 0 or 1 channels the samples are taken as they are.
constexpr std::size_t folded_length(std::size_t samples, std::uint16_t channels) noexcept {
  return channels < 2 ? samples : samples / channels + (samples % channels != 0 ? 1 : 0);
}

// Mono sample j of an interleaved track: the frame's samples added in channel order, divided by
// the channel count as a float. A trailing partial frame is still divided by the full count.
// Requires j < folded_length(interleaved.size(), channels).
inline float fold_frame(std::span<const float> interleaved, std::uint16_t channels, std::size_t j) noexcept {
  if (channels < 2) return interleaved[j];
  const std::size_t begin = j * channels;
  const std::size_t end = begin + channels < interleaved.size() ? begin + channels : interleaved.size();
  float sum = 0.0f;
  for (std::size_t k = begin; k < end; ++k) sum += interleaved[k];
  return sum / static_cast<float>(channels);
}

// to_rate / from_rate in doubles. Requires from_rate != 0.
constexpr double resample_ratio(std::uint32_t from_rate, std::uint32_t to_rate) noexcept {
  return static_cast<double>(to_rate) / static_cast<double>(from_rate);
}

// Output length for n input samples: ratio × n truncated toward zero.
inline std::size_t resampled_length(std::size_t n, double ratio) noexcept {
  return static_cast<std::size_t>(ratio * static_cast<double>(n));
}

// Where output sample i falls in the input: between input[idx] and input[idx + 1], frac of the
// way (the distance computed in doubles, then rounded to float).
struct Position {
  std::size_t idx;
  float frac;
};

inline Position resample_position(std::size_t i, double ratio) noexcept {
  const double pos = static_cast<double>(i) / ratio;
  const auto idx = static_cast<std::size_t>(pos);  // pos >= 0, so truncation is floor
  return {idx, static_cast<float>(pos - static_cast<double>(idx))};
}

// a + (b - a) × frac: difference, product, sum, each rounded to float.
inline float interpolate(float a, float b, float frac) noexcept {
  const float diff = b - a;
  const float scaled = diff * frac;
  return a + scaled;
}

// Both sources added with no gains, clamped to [-1, 1]. A NaN passes through (encode_sample
// turns it into silence).
inline float mix_pair(float mic, float sys) noexcept {
  const float x = mic + sys;
  return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// One mixed sample as 16-bit PCM: clamped to [-1, 1], × 32767, truncated toward zero. Full
// scale gives ±32767, so -32768 never occurs; NaN gives 0.
inline std::int16_t encode_sample(float x) noexcept {
  if (std::isnan(x)) return 0;
  const float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  // |clamped × 32767| <= 32767, so the conversion is defined and needs no further limit.
  return static_cast<std::int16_t>(static_cast<std::int32_t>(clamped * 32767.0f));
}

// What a mix needs to know about the two tracks besides their samples.
struct MixLayout {
  std::size_t mic_samples = 0;  // interleaved values in the whole microphone track
  std::uint16_t mic_channels = 1;
  std::uint32_t mic_rate = 0;   // must not be 0 while the microphone has samples
  std::size_t sys_samples = 0;  // mono at OUTPUT_RATE
};

// Length of the microphone track once folded and brought to OUTPUT_RATE.
std::size_t mic_output_length(const MixLayout& layout) noexcept;

// Length of the mix: the longer of the two prepared tracks.
std::size_t mixed_length(const MixLayout& layout) noexcept;

// The length of the mix, or why there is none: the errors mix_to_wav answers with, checked in
// its order (no microphone rate, shorter than MIN_MIX_SAMPLES, too long for the WAV file).
std::expected<std::size_t, RecordingError> checked_mixed_length(const MixLayout& layout);

// Input that outputs [first, first + count) of the mix read: microphone frames
// [mic_frame_begin, mic_frame_end) and system samples [sys_begin, sys_end).
struct MixInputRange {
  std::size_t mic_frame_begin = 0;
  std::size_t mic_frame_end = 0;
  std::size_t sys_begin = 0;
  std::size_t sys_end = 0;
};
MixInputRange inputs_for(const MixLayout& layout, std::size_t first, std::size_t count) noexcept;

// Part of the two tracks held in memory: `mic` is the interleaved samples from the start of
// frame mic_first_frame on, `sys` the system samples from sys_first on. Owned by the caller.
struct MixWindow {
  std::span<const float> mic;
  std::size_t mic_first_frame = 0;
  std::span<const float> sys;
  std::size_t sys_first = 0;
};

// Encodes output samples [first, first + out.size()) of the mix into out. The window must hold
// at least the input inputs_for names for that range (a window that reaches the microphone's
// last frame ends where the track ends). Each call starts afresh, so any split of the track
// into ranges, with any windows, gives the same samples as one call on the whole tracks.
// Requires first + out.size() <= mixed_length(layout).
//
// Output i reads only microphone frames floor(i / ratio) and the one after, and system sample
// i; the track ends matter only where those are missing. So a mixer fed while the recording
// runs can mix, with the layout of what has arrived so far, every output whose inputs have all
// arrived, and those samples are the ones the finished recording will have.
void mix_range(const MixLayout& layout, const MixWindow& window, std::size_t first,
               std::span<std::int16_t> out) noexcept;

// mix_range in two steps, for a mix that changes the microphone's share before it is added:
// mic_range gives that share of outputs [first, first + out.size()) (folded, at OUTPUT_RATE,
// 0.0 past the track's end; the window as for mix_range), and encode_pairs adds the two shares
// and encodes them. Left unchanged in between, they give mix_range's samples bit for bit.
void mic_range(const MixLayout& layout, const MixWindow& window, std::size_t first,
               std::span<float> out) noexcept;
// out[k] = encode_sample(mix_pair(mic[k], sys[k])); both spans at least out.size() long.
void encode_pairs(std::span<const float> mic, std::span<const float> sys,
                  std::span<std::int16_t> out) noexcept;

// Whether mix_range may use AVX2 where the processor has it (it does by default). Both ways give
// the same bytes; tests switch it off to check the other way on the same machine. Any thread.
void allow_avx2(bool allowed) noexcept;

// Both tracks whole in memory; the spans stay owned by the caller.
struct MixSources {
  std::span<const float> mic;  // interleaved frames of mic_channels samples at mic_rate
  std::uint16_t mic_channels = 1;
  std::uint32_t mic_rate = 0;  // must not be 0 while mic holds samples
  std::span<const float> sys;  // mono at OUTPUT_RATE

  MixLayout layout() const noexcept { return {mic.size(), mic_channels, mic_rate, sys.size()}; }
  MixWindow window() const noexcept { return {mic, 0, sys, 0}; }
};

// The whole file for src, built as mix_to_wav builds it, into a buffer allocated once.
std::expected<std::vector<std::uint8_t>, RecordingError> encode_wav(const MixSources& src);

}  // namespace mixdown
}  // namespace talko
