// Speed of the one-pass mixdown, per configuration of the microphone (the system audio is
// always mono at 48 kHz), against the plain reference implementation.
//   BM_MixToWav           the whole mix_to_wav on 60 s of audio, a fresh WAV buffer each time
//   BM_ReferenceMixToWav  the same through the plain reference, one full-length list per step
//   BM_MixRange           the one pass alone into a buffer allocated once, on 1 s (inputs in
//                         the processor's caches: the cost of the arithmetic) and on 60 s
//   BM_MixRangeBaseline   the same with AVX2 not allowed (SSE2 only), where the processor has it
// Run: mixdown_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "recording/mixdown.hpp"
#include "unit/reference_mixdown.hpp"

namespace {

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  std::uint32_t state = seed;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(state >> 8) * (2.4f / 16777216.0f) - 1.2f;
  }
  return v;
}

talko::CapturedAudio make_audio(const benchmark::State& state, std::size_t seconds) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto channels = static_cast<std::uint16_t>(state.range(1));
  return {noise(seconds * rate * channels, 1), rate, channels, noise(seconds * 48000, 2)};
}

void set_counters(benchmark::State& state, std::size_t seconds) {
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * seconds), benchmark::Counter::kIsRate);
  state.counters["ns_per_output"] = benchmark::Counter(
      static_cast<double>(state.iterations() * seconds * 48000),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// mix_to_wav consumes its input, so every round starts from a fresh copy made off the clock.
void BM_MixToWav(benchmark::State& state) {
  const auto source = make_audio(state, 60);
  for (auto _ : state) {
    state.PauseTiming();
    talko::CapturedAudio audio = source;
    state.ResumeTiming();
    auto wav = talko::mix_to_wav(std::move(audio));
    benchmark::DoNotOptimize(wav);
  }
  set_counters(state, 60);
}

void BM_ReferenceMixToWav(benchmark::State& state) {
  const auto source = make_audio(state, 60);
  for (auto _ : state) {
    auto wav = talko::reference::mix_to_wav(source);
    benchmark::DoNotOptimize(wav);
  }
  set_counters(state, 60);
}

void BM_MixRange(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(2));
  const auto source = make_audio(state, seconds);
  const talko::mixdown::MixSources src{source.mic_samples, source.mic_channels, source.mic_rate,
                                       source.sys_samples};
  std::vector<std::int16_t> out(seconds * 48000);
  for (auto _ : state) {
    talko::mixdown::mix_range(src.layout(), src.window(), 0, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, seconds);
}

void BM_MixRangeBaseline(benchmark::State& state) {
  talko::mixdown::allow_avx2(false);
  BM_MixRange(state);
  talko::mixdown::allow_avx2(true);
}

// Args: microphone rate, microphone channels.
void configurations(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch"})->Unit(benchmark::kMillisecond);
  b->Args({44100, 2})
      ->Args({48000, 1})
      ->Args({48000, 2})
      ->Args({16000, 1})
      ->Args({44100, 6})
      ->Args({96000, 1});
}

// Args: microphone rate, microphone channels, seconds of audio.
void ranges(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "ch", "s"})->Unit(benchmark::kMicrosecond);
  for (const int seconds : {1, 60}) {
    b->Args({44100, 2, seconds})
        ->Args({48000, 1, seconds})
        ->Args({16000, 1, seconds})
        ->Args({96000, 1, seconds});
  }
}

BENCHMARK(BM_MixToWav)->Apply(configurations);
BENCHMARK(BM_ReferenceMixToWav)->Apply(configurations);
BENCHMARK(BM_MixRange)->Apply(ranges);
BENCHMARK(BM_MixRangeBaseline)->Apply(ranges);

}  // namespace

BENCHMARK_MAIN();
