#pragma once

// Speech-like test audio: syllables of voiced excitation (a jittered pulse train plus breath
// noise) through two resonances that move from syllable to syllable, shaped by a smooth envelope
// and separated by short gaps and longer pauses. Envelopes rise and fall like speech at 3-5
// syllables a second, which is what envelope-based bleed detection and an echo canceller's
// double-talk handling have to cope with. Deterministic for a seed.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace talko::test {

inline constexpr double kSignalRate = 48000.0;

struct Voice {
  double pitch_hz = 120;
  double formant_scale = 1.0;  // moves both resonances, so two voices differ in timbre too
  std::uint32_t seed = 1;
};

// samples of speech from voice, its active parts at level_dbfs (RMS).
inline std::vector<float> speech_like(std::size_t samples, const Voice& voice, double level_dbfs) {
  std::mt19937 rng(voice.seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> out(samples, 0.0);

  struct Resonator {
    double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    void tune(double hz, double bandwidth_hz) {
      const double r = std::exp(-std::numbers::pi * bandwidth_hz / kSignalRate);
      a1 = -2 * r * std::cos(2 * std::numbers::pi * hz / kSignalRate);
      a2 = r * r;
      b0 = 1 - r;
    }
    double step(double x) {
      const double y = b0 * x - a1 * y1 - a2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  } f1, f2;

  std::size_t pos = static_cast<std::size_t>(uni(rng) * 0.2 * kSignalRate);
  double phase = 0;
  while (pos < samples) {
    const auto length = static_cast<std::size_t>((0.08 + 0.22 * uni(rng)) * kSignalRate);
    f1.tune((300 + 600 * uni(rng)) * voice.formant_scale, 90);
    f2.tune((900 + 1600 * uni(rng)) * voice.formant_scale, 150);
    const double pitch = voice.pitch_hz * (0.85 + 0.3 * uni(rng));
    const double voiced = uni(rng) < 0.8 ? 1.0 : 0.1;
    const double loudness = 0.5 + uni(rng);
    for (std::size_t i = 0; i < length && pos + i < samples; ++i) {
      phase += pitch * (1 + 0.01 * gauss(rng)) / kSignalRate;
      double excitation = 0.02 * gauss(rng);
      if (phase >= 1) {
        phase -= 1;
        excitation += voiced;
      }
      const double t = static_cast<double>(i) / static_cast<double>(length);
      const double envelope = std::sin(std::numbers::pi * t) * loudness;
      out[pos + i] = envelope * (f1.step(excitation) + 0.6 * f2.step(excitation));
    }
    pos += length;
    // Between syllables a short gap; now and then the pause between phrases.
    pos += static_cast<std::size_t>((uni(rng) < 0.15 ? 0.3 + 0.5 * uni(rng) : 0.02 + 0.1 * uni(rng)) *
                                    kSignalRate);
  }

  double energy = 0;
  std::size_t active = 0;
  for (double s : out) {
    if (s != 0) {
      energy += s * s;
      ++active;
    }
  }
  const double gain =
      active == 0 ? 0 : std::pow(10.0, level_dbfs / 20) / std::sqrt(energy / static_cast<double>(active));
  std::vector<float> result(samples);
  for (std::size_t i = 0; i < samples; ++i) result[i] = static_cast<float>(out[i] * gain);
  return result;
}

// signal delayed by delay_samples and scaled by gain_db, added onto into.
inline void add_delayed(std::vector<float>& into, const std::vector<float>& signal, std::size_t delay_samples,
                        double gain_db) {
  const double gain = std::pow(10.0, gain_db / 20);
  for (std::size_t i = delay_samples; i < into.size() && i - delay_samples < signal.size(); ++i) {
    into[i] += static_cast<float>(gain * signal[i - delay_samples]);
  }
}

// Silences signal within [begin_s, end_s): a stretch in which that talker says nothing.
inline void silence(std::vector<float>& signal, double begin_s, double end_s) {
  const auto begin = static_cast<std::size_t>(begin_s * kSignalRate);
  const auto end = std::min(signal.size(), static_cast<std::size_t>(end_s * kSignalRate));
  for (std::size_t i = begin; i < end; ++i) signal[i] = 0;
}

// Room noise of a live microphone: white noise at level_dbfs.
inline void add_noise(std::vector<float>& into, double level_dbfs, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, std::pow(10.0, level_dbfs / 20));
  for (float& s : into) s += static_cast<float>(gauss(rng));
}

}  // namespace talko::test
