#include "recording/mixdown.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#define TALKO_MIXDOWN_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__)
#define TALKO_MIXDOWN_AVX2 1
#include <immintrin.h>
#endif
#endif

#include "recording/audio_constants.hpp"
#include "recording/wav_writer.hpp"

// The one pass works through the mix in chunks of kChunk output samples: the microphone's
// frames for a chunk are folded once into a small window, each output's position and
// interpolation follow from the window, the system audio is added and the sum encoded, straight
// into the caller's buffer. Every step computes exactly what the pure functions in the header
// compute; where the loops are written with SSE2 (x86-64's baseline) or AVX2 (chosen at run
// time where the processor has it), a comment says why each instruction gives the scalar
// form's bits.

namespace talko {
namespace mixdown {
namespace {

constexpr std::size_t kChunk = 512;

// Microphone frames one chunk may fold: enough for input rates up to 8 × OUTPUT_RATE. Faster
// inputs take the per-sample path.
constexpr std::size_t kMaxSpan = 8 * kChunk + 2;

// Zeroed floats after the folded window, so that 8-wide loads near its end read defined values
// (in lanes that are then not used).
constexpr std::size_t kWindowSlack = 8;

std::atomic<bool> avx2_allowed{true};

bool use_avx2() noexcept {
#if defined(TALKO_MIXDOWN_AVX2)
  static const bool present = __builtin_cpu_supports("avx2");
  return present && avx2_allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// The microphone as the window holds it.
struct MicFrames {
  std::span<const float> window;  // interleaved, from the start of frame `first`
  std::size_t first;
  std::uint16_t channels;
  std::size_t count;  // mono samples in the whole track
  bool partial_last;  // the track's last frame is short

  MicFrames(const MixLayout& layout, const MixWindow& w)
      : window(w.mic),
        first(w.mic_first_frame),
        channels(layout.mic_channels),
        count(folded_length(layout.mic_samples, layout.mic_channels)),
        partial_last(layout.mic_channels >= 2 && layout.mic_samples % layout.mic_channels != 0) {}

  float at(std::size_t j) const noexcept { return fold_frame(window, channels, j - first); }
};

bool needs_resampling(const MixLayout& layout) noexcept {
  return folded_length(layout.mic_samples, layout.mic_channels) != 0 && layout.mic_rate != OUTPUT_RATE;
}

// fold_frame over `count` whole frames of C channels. Dividing by a power of two and
// multiplying by its exact reciprocal round the same real number, so the product gives the
// quotient's bits and spares a division per frame.
template <std::size_t C>
void fold_whole_frames(const float* __restrict in, std::size_t count, float* __restrict out) noexcept {
  constexpr bool kPowerOfTwo = (C & (C - 1)) == 0;
  constexpr float kScale = kPowerOfTwo ? 1.0f / static_cast<float>(C) : static_cast<float>(C);
  std::size_t j = 0;
  // Groups of eight with a fixed trip count, so the group becomes vector code.
  for (; j + 8 <= count; j += 8) {
    for (std::size_t g = 0; g < 8; ++g) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < C; ++c) sum += in[(j + g) * C + c];
      out[j + g] = kPowerOfTwo ? sum * kScale : sum / kScale;
    }
  }
  for (; j < count; ++j) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < C; ++c) sum += in[j * C + c];
    out[j] = kPowerOfTwo ? sum * kScale : sum / kScale;
  }
}

// Mono samples [j0, j0 + count) of the microphone into out; the window must hold them.
void fold_frames(const MicFrames& mic, std::size_t j0, std::size_t count, float* out) noexcept {
  const std::size_t ch = mic.channels;
  const std::size_t rel = j0 - mic.first;
  if (ch < 2) {
    std::memcpy(out, mic.window.data() + rel, count * sizeof(float));
    return;
  }
  // A trailing partial frame goes through fold_frame, which knows where the samples end.
  const bool partial = mic.partial_last && j0 + count == mic.count;
  const std::size_t whole = partial ? count - 1 : count;
  const float* in = mic.window.data() + rel * ch;
  switch (ch) {
    case 2:
      fold_whole_frames<2>(in, whole, out);
      break;
    case 3:
      fold_whole_frames<3>(in, whole, out);
      break;
    case 4:
      fold_whole_frames<4>(in, whole, out);
      break;
    case 6:
      fold_whole_frames<6>(in, whole, out);
      break;
    case 8:
      fold_whole_frames<8>(in, whole, out);
      break;
    default:
      for (std::size_t j = 0; j < whole; ++j) out[j] = mic.at(j0 + j);
  }
  if (partial) out[whole] = mic.at(j0 + whole);
}

// The microphone at OUTPUT_RATE for outputs [first, first + count), one output at a time,
// straight from the definition: any position, any rate, the ends of the input included.
void resample_each(const MicFrames& mic, double ratio, std::size_t first, std::size_t count,
                   float* out) noexcept {
  for (std::size_t k = 0; k < count; ++k) {
    const Position p = resample_position(first + k, ratio);
    const float a = p.idx < mic.count ? mic.at(p.idx) : 0.0f;
    const float b = p.idx + 1 < mic.count ? mic.at(p.idx + 1) : a;
    out[k] = interpolate(a, b, p.frac);
  }
}

// out[k] = the microphone at output first + k, for k < count, from `window` holding mono input
// samples base, base + 1, ... which cover idx and idx + 1 of every position.
//
// Positions are resample_position's, taken relative to `base` so that they fit 32 bits: the
// output index as a double is first + k exactly (both below 2^53), and pos - base is exact
// (base is an integer no larger than pos, which is below 2^53), so floor(pos) = base + rel and
// pos - floor(pos) carry the same bits as in resample_position.
void interpolate_window(const float* window, std::size_t base, double ratio, std::size_t first,
                        std::size_t count, float* out) noexcept {
  const double first_d = static_cast<double>(first);
  const double base_d = static_cast<double>(base);
  std::size_t k = 0;
#if defined(TALKO_MIXDOWN_SSE2)
  // Four outputs a step. DIVPD, SUBPD, CVTTPD2DQ (truncation; the values are small and
  // non-negative), CVTDQ2PD and CVTPD2PS (nearest, as a C++ conversion) are the scalar
  // operations lane by lane; the two neighbours of each position come in with one 8-byte load
  // and are sorted into a and b by shuffles, which move bits without touching them.
  const __m128d vratio = _mm_set1_pd(ratio);
  const __m128d vbase = _mm_set1_pd(base_d);
  const __m128d four = _mm_set1_pd(4.0);
  __m128d i01 = _mm_set_pd(first_d + 1.0, first_d);
  __m128d i23 = _mm_set_pd(first_d + 3.0, first_d + 2.0);
  auto neighbours = [window](int rel) {
    std::uint64_t pair;
    std::memcpy(&pair, window + rel, sizeof pair);
    return _mm_castsi128_ps(_mm_cvtsi64_si128(static_cast<long long>(pair)));
  };
  for (; k + 4 <= count; k += 4) {
    const __m128d from_base01 = _mm_sub_pd(_mm_div_pd(i01, vratio), vbase);
    const __m128d from_base23 = _mm_sub_pd(_mm_div_pd(i23, vratio), vbase);
    const __m128i rel01 = _mm_cvttpd_epi32(from_base01);
    const __m128i rel23 = _mm_cvttpd_epi32(from_base23);
    const __m128 frac = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(from_base01, _mm_cvtepi32_pd(rel01))),
                                      _mm_cvtpd_ps(_mm_sub_pd(from_base23, _mm_cvtepi32_pd(rel23))));
    const __m128 ab01 = _mm_unpacklo_ps(neighbours(_mm_cvtsi128_si32(rel01)),
                                        neighbours(_mm_cvtsi128_si32(_mm_shuffle_epi32(rel01, 1))));
    const __m128 ab23 = _mm_unpacklo_ps(neighbours(_mm_cvtsi128_si32(rel23)),
                                        neighbours(_mm_cvtsi128_si32(_mm_shuffle_epi32(rel23, 1))));
    const __m128 a = _mm_movelh_ps(ab01, ab23);  // a0 a1 a2 a3
    const __m128 b = _mm_movehl_ps(ab23, ab01);  // b0 b1 b2 b3
    _mm_storeu_ps(out + k, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac)));
    i01 = _mm_add_pd(i01, four);
    i23 = _mm_add_pd(i23, four);
  }
#endif
  for (; k < count; ++k) {
    const double from_base = (first_d + static_cast<double>(k)) / ratio - base_d;
    const auto rel = static_cast<std::size_t>(from_base);
    const auto frac = static_cast<float>(from_base - static_cast<double>(rel));
    out[k] = interpolate(window[rel], window[rel + 1], frac);
  }
}

#if defined(TALKO_MIXDOWN_AVX2)
// interpolate_window for an input no faster than the output (ratio >= 1), eight outputs a step,
// as far as it goes; returns how many outputs it wrote. The positions are computed as in
// interpolate_window, four lanes to an instruction. Eight consecutive outputs then read input
// samples within eight of each other, so a and b come from two 8-float loads at the first
// one's index and one permutation each, which moves bits without touching them. A step whose
// positions spread further (which rounding could only just cause) ends the run, and
// interpolate_window does the rest.
__attribute__((target("avx2"))) std::size_t interpolate_window_avx2(const float* window, std::size_t base,
                                                                    double ratio, std::size_t first,
                                                                    std::size_t count, float* out) noexcept {
  const double first_d = static_cast<double>(first);
  const __m256d vratio = _mm256_set1_pd(ratio);
  const __m256d vbase = _mm256_set1_pd(static_cast<double>(base));
  const __m256d eight = _mm256_set1_pd(8.0);
  __m256d i0 = _mm256_set_pd(first_d + 3.0, first_d + 2.0, first_d + 1.0, first_d);
  __m256d i1 = _mm256_set_pd(first_d + 7.0, first_d + 6.0, first_d + 5.0, first_d + 4.0);
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256d from_base0 = _mm256_sub_pd(_mm256_div_pd(i0, vratio), vbase);
    const __m256d from_base1 = _mm256_sub_pd(_mm256_div_pd(i1, vratio), vbase);
    const __m128i rel0 = _mm256_cvttpd_epi32(from_base0);
    const __m128i rel1 = _mm256_cvttpd_epi32(from_base1);
    const int first_rel = _mm_cvtsi128_si32(rel0);
    if (_mm_extract_epi32(rel1, 3) - first_rel > 7) break;
    const __m256 frac = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(from_base1, _mm256_cvtepi32_pd(rel1))),
                                        _mm256_cvtpd_ps(_mm256_sub_pd(from_base0, _mm256_cvtepi32_pd(rel0))));
    const __m256i lane = _mm256_sub_epi32(_mm256_set_m128i(rel1, rel0), _mm256_set1_epi32(first_rel));
    const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(window + first_rel), lane);
    const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(window + first_rel + 1), lane);
    _mm256_storeu_ps(out + k, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), frac)));
    i0 = _mm256_add_pd(i0, eight);
    i1 = _mm256_add_pd(i1, eight);
  }
  return k;
}
#endif

// The microphone at OUTPUT_RATE for outputs [first, first + count), count <= kChunk.
void resample_chunk(const MicFrames& mic, double ratio, std::size_t first, std::size_t count,
                    float* out) noexcept {
  const std::size_t base = resample_position(first, ratio).idx;
  const std::size_t last = resample_position(first + count - 1, ratio).idx;
  // Near the end of the input the edge rules apply (b falls back to a), and very fast inputs
  // would need too wide a window: both go one output at a time.
  if (last + 1 >= mic.count || last - base + 2 > kMaxSpan) {
    resample_each(mic, ratio, first, count, out);
    return;
  }
  alignas(64) std::array<float, kMaxSpan + kWindowSlack> window;
  const std::size_t span = last - base + 2;
  fold_frames(mic, base, span, window.data());
  std::fill_n(window.begin() + static_cast<std::ptrdiff_t>(span), kWindowSlack, 0.0f);
  std::size_t done = 0;
#if defined(TALKO_MIXDOWN_AVX2)
  if (ratio >= 1.0 && use_avx2())
    done = interpolate_window_avx2(window.data(), base, ratio, first, count, out);
#endif
  interpolate_window(window.data(), base, ratio, first + done, count - done, out + done);
}

// out[k] = encode_sample(mix_pair(a[k], b[k])) for k < count.
//
// The compiler keeps the scalar form's comparisons as branches (they may raise floating-point
// exceptions), so on x86-64 the same steps are spelled out in SSE2, eight samples a step: NaN
// becomes 0 first, which is what encode_sample makes of it; then one clamp, since clamping
// twice as mix_pair and encode_sample do gives what clamping once gives (MAXPS and MINPS never
// meet a NaN here); then × 32767 and truncation, exact as in the scalar form. The pack to 16
// bits cannot saturate because the values already lie in [-32767, 32767].
void encode_samples(const float* a, const float* b, std::int16_t* out, std::size_t count) noexcept {
  std::size_t k = 0;
#if defined(TALKO_MIXDOWN_SSE2)
  const __m128 lo = _mm_set1_ps(-1.0f);
  const __m128 hi = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(32767.0f);
  auto encode4 = [&](std::size_t at) {
    const __m128 x = _mm_add_ps(_mm_loadu_ps(a + at), _mm_loadu_ps(b + at));
    const __m128 not_nan = _mm_andnot_ps(_mm_cmpunord_ps(x, x), x);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(not_nan, lo), hi);
    return _mm_cvttps_epi32(_mm_mul_ps(clamped, scale));
  };
  for (; k + 8 <= count; k += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(encode4(k), encode4(k + 4)));
  }
#endif
  for (; k < count; ++k) out[k] = encode_sample(mix_pair(a[k], b[k]));
}

}  // namespace

void allow_avx2(bool allowed) noexcept { avx2_allowed.store(allowed, std::memory_order_relaxed); }

std::size_t mic_output_length(const MixLayout& layout) noexcept {
  const std::size_t frames = folded_length(layout.mic_samples, layout.mic_channels);
  if (!needs_resampling(layout)) return frames;
  if (layout.mic_rate == 0) return 0;
  return resampled_length(frames, resample_ratio(layout.mic_rate, OUTPUT_RATE));
}

std::size_t mixed_length(const MixLayout& layout) noexcept {
  return std::max(mic_output_length(layout), layout.sys_samples);
}

std::expected<std::size_t, RecordingError> checked_mixed_length(const MixLayout& layout) {
  if (layout.mic_rate == 0 && layout.mic_samples != 0)
    return std::unexpected(RecordingError::kMicRateUnknown);
  const std::size_t n = mixed_length(layout);
  if (n < MIN_MIX_SAMPLES) return std::unexpected(RecordingError::kTooShort);
  if (n > WavWriter::kMaxSamples) return std::unexpected(RecordingError::kTooLong);
  return n;
}

MixInputRange inputs_for(const MixLayout& layout, std::size_t first, std::size_t count) noexcept {
  MixInputRange in;
  const std::size_t end = first + count;
  const std::size_t mic_len = mic_output_length(layout);
  if (count > 0 && first < mic_len) {
    const std::size_t frames = folded_length(layout.mic_samples, layout.mic_channels);
    const std::size_t mic_end = std::min(end, mic_len);
    if (needs_resampling(layout)) {
      const double ratio = resample_ratio(layout.mic_rate, OUTPUT_RATE);
      in.mic_frame_begin = std::min(resample_position(first, ratio).idx, frames);
      in.mic_frame_end = std::min(resample_position(mic_end - 1, ratio).idx + 2, frames);
    } else {
      in.mic_frame_begin = first;
      in.mic_frame_end = mic_end;
    }
  }
  in.sys_begin = std::min(first, layout.sys_samples);
  in.sys_end = std::min(end, layout.sys_samples);
  return in;
}

namespace {

// The microphone at OUTPUT_RATE for outputs [at, at + count), count <= kChunk; past its end a
// source contributes 0.0, added like any sample.
void mic_chunk(const MicFrames& mic, const MixLayout& layout, std::size_t at, std::size_t count,
               float* out) noexcept {
  const std::size_t mic_len = mic_output_length(layout);
  const std::size_t mic_count = at < mic_len ? std::min(count, mic_len - at) : 0;
  if (mic_count > 0 && needs_resampling(layout)) {
    resample_chunk(mic, resample_ratio(layout.mic_rate, OUTPUT_RATE), at, mic_count, out);
  } else if (mic_count > 0) {
    fold_frames(mic, at, mic_count, out);
  }
  std::fill(out + mic_count, out + count, 0.0f);
}

}  // namespace

void mic_range(const MixLayout& layout, const MixWindow& window, std::size_t first,
               std::span<float> out) noexcept {
  const MicFrames mic(layout, window);
  for (std::size_t done = 0; done < out.size(); done += kChunk) {
    mic_chunk(mic, layout, first + done, std::min(kChunk, out.size() - done), out.data() + done);
  }
}

void encode_pairs(std::span<const float> mic, std::span<const float> sys,
                  std::span<std::int16_t> out) noexcept {
  encode_samples(mic.data(), sys.data(), out.data(), out.size());
}

void mix_range(const MixLayout& layout, const MixWindow& window, std::size_t first,
               std::span<std::int16_t> out) noexcept {
  const MicFrames mic(layout, window);
  const std::size_t sys_len = layout.sys_samples;

  alignas(64) std::array<float, kChunk> a;  // microphone
  alignas(64) std::array<float, kChunk> b;  // system audio, where a chunk runs past its end
  for (std::size_t done = 0; done < out.size(); done += kChunk) {
    const std::size_t at = first + done;
    const std::size_t count = std::min(kChunk, out.size() - done);
    mic_chunk(mic, layout, at, count, a.data());

    const std::size_t sys_count = at < sys_len ? std::min(count, sys_len - at) : 0;
    const float* sys = window.sys.data() + (sys_count > 0 ? at - window.sys_first : 0);
    if (sys_count < count) {
      std::copy_n(sys, sys_count, b.begin());
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(sys_count),
                b.begin() + static_cast<std::ptrdiff_t>(count), 0.0f);
      sys = b.data();
    }
    encode_samples(a.data(), sys, out.data() + done, count);
  }
}

std::expected<std::vector<std::uint8_t>, RecordingError> encode_wav(const MixSources& src) {
  const MixLayout layout = src.layout();
  const auto n = checked_mixed_length(layout);
  if (!n) return std::unexpected(n.error());

  auto writer = WavWriter::create(*n);
  if (!writer) return std::unexpected(writer.error());
  std::array<std::int16_t, 8 * kChunk> block;
  for (std::size_t first = 0; first < *n; first += block.size()) {
    const std::span<std::int16_t> out(block.data(), std::min(block.size(), *n - first));
    mix_range(layout, src.window(), first, out);
    writer->write_samples(out);
  }
  return std::move(*writer).finish();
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

std::expected<std::vector<std::uint8_t>, RecordingError> mix_to_wav(CapturedAudio audio) {
  // The tracks stay in `audio`, owned here, until the file is built; nothing is copied.
  return mixdown::encode_wav({audio.mic_samples, audio.mic_channels, audio.mic_rate, audio.sys_samples});
}

}  // namespace talko
