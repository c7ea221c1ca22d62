#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace talko::testing {

// Seeded audio and shapes for the differential and mixer tests: the same seed gives the same
// cases on every machine, so a failure names its round and can be replayed.
class RandomAudio {
 public:
  explicit RandomAudio(std::uint32_t seed) : gen_(seed) {}

  // 8 000 to 192 000 Hz, a third of them the usual rates.
  std::uint32_t rate() {
    static constexpr std::uint32_t kCommon[] = {8000,  11025, 16000, 22050, 24000,  32000,
                                                44100, 48000, 88200, 96000, 176400, 192000};
    if (pick(3) == 0) return kCommon[pick(std::size(kCommon))];
    return 8000 + static_cast<std::uint32_t>(pick(192000 - 8000 + 1));
  }

  // Now and then a rate far outside: one input sample spread over thousands of outputs, or
  // one output skipping dozens of inputs.
  std::uint32_t any_rate() {
    switch (pick(12)) {
      case 0:
        return 1 + static_cast<std::uint32_t>(pick(7999));
      case 1:
        return 192001 + static_cast<std::uint32_t>(pick(3000000));
      default:
        return rate();
    }
  }

  std::uint16_t channels() { return static_cast<std::uint16_t>(pick(9)); }

  // Mostly ordinary audio, some of it too loud, and now and then a value capture should never
  // deliver but might: NaN, infinities, huge, subnormal, negative zero, exact full scale.
  float sample() {
    const auto r = static_cast<std::uint32_t>(gen_());
    switch (r % 40) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return std::numeric_limits<float>::infinity();
      case 2:
        return -std::numeric_limits<float>::infinity();
      case 3:
        return r & 64 ? 3e38f : -3e38f;
      case 4:
        return r & 64 ? 1e-41f : -1e-41f;
      case 5:
        return -0.0f;
      case 6:
        return r & 64 ? 1.0f : -1.0f;
      default:
        return static_cast<float>(r >> 8) * (2.6f / 16777216.0f) - 1.3f;  // [-1.3, 1.3)
    }
  }

  std::vector<float> samples(std::size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = sample();
    return v;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen_); }
  bool chance(std::size_t one_in) { return pick(one_in) == 0; }

  // A block length for a source of `frame` values a frame: now single samples, now a typical
  // delivery, now a burst after a stall.
  std::size_t block(std::size_t frame) {
    switch (pick(4)) {
      case 0:
        return 1 + pick(7);
      case 1:
        return frame * (1 + pick(480));
      case 2:
        return 1 + pick(4000);
      default:
        return frame * (1 + pick(4800)) + (chance(4) ? pick(frame) : 0);
    }
  }

  // Plain noise within ±amplitude, for tests that need sound but no odd values.
  std::vector<float> noise(std::size_t n, float amplitude) {
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen_);
    return v;
  }

 private:
  std::mt19937_64 gen_;
};

}  // namespace talko::testing
