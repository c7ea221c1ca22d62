#include "recording/bleed_detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "signals/speech_like.hpp"

namespace talko {
namespace {

using test::add_delayed;
using test::add_noise;
using test::speech_like;
using test::Voice;

constexpr Voice kRemote{.pitch_hz = 125, .formant_scale = 1.0, .seed = 11};
constexpr Voice kLocal{.pitch_hz = 210, .formant_scale = 1.2, .seed = 29};

std::size_t samples_of(double seconds) { return static_cast<std::size_t>(seconds * test::kSignalRate); }

// Feeds the two sources in blocks of an odd size, as capture delivers them, not frame-aligned.
std::optional<Bleed> detect(const std::vector<float>& far, const std::vector<float>& near) {
  BleedDetector detector;
  constexpr std::size_t kBlock = 1111;
  for (std::size_t at = 0; at < far.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, far.size() - at);
    detector.feed(std::span(far).subspan(at, n), std::span(near).subspan(at, n));
  }
  return detector.bleed();
}

struct BleedCase {
  double lag_ms;
  double gain_db;
};

void PrintTo(const BleedCase& c, std::ostream* os) { *os << c.lag_ms << " ms at " << c.gain_db << " dB"; }

class BleedAtLag : public ::testing::TestWithParam<BleedCase> {};

// The far end talks throughout; the local talker joins for a while, as in a conversation; the
// microphone has its room noise.
TEST_P(BleedAtLag, FindsTheLagAndTheLevel) {
  const auto [lag_ms, gain_db] = GetParam();
  const std::size_t n = samples_of(20);
  const std::vector<float> far = speech_like(n, kRemote, -26);
  std::vector<float> local = speech_like(n, kLocal, -26);
  test::silence(local, 0, 10);
  test::silence(local, 14, 20);
  std::vector<float> mic = local;
  add_delayed(mic, far, samples_of(lag_ms / 1000), gain_db);
  add_noise(mic, -70, 5);

  const std::optional<Bleed> bleed = detect(far, mic);
  ASSERT_TRUE(bleed.has_value());
  EXPECT_NEAR(bleed->lag_ms, lag_ms, 10.0);
  EXPECT_NEAR(bleed->level_db, gain_db, 3.0);
  EXPECT_GE(bleed->correlation, BleedDetector::kMinCorrelation);
}

INSTANTIATE_TEST_SUITE_P(LagsAndLevels, BleedAtLag,
                         ::testing::Values(BleedCase{0, -6}, BleedCase{55, -20}, BleedCase{80, -6},
                                           BleedCase{137, -14}, BleedCase{223, -30}, BleedCase{400, -10},
                                           BleedCase{495, -6}));

// Two paths (direct sound and a reflection): the lag is the stronger one's.
TEST(BleedDetector, TwoPathsGiveTheStrongerPathsLag) {
  const std::size_t n = samples_of(15);
  const std::vector<float> far = speech_like(n, kRemote, -26);
  std::vector<float> mic(n, 0.0f);
  add_delayed(mic, far, samples_of(0.080), -6);
  add_delayed(mic, far, samples_of(0.095), -14);
  add_noise(mic, -70, 6);
  const std::optional<Bleed> bleed = detect(far, mic);
  ASSERT_TRUE(bleed.has_value());
  EXPECT_NEAR(bleed->lag_ms, 80, 10.0);
}

// An overdriven microphone: the speakers' sound and the talker both clip hard.
TEST(BleedDetector, FindsBleedThroughAClippingMicrophone) {
  const std::size_t n = samples_of(15);
  const std::vector<float> far = speech_like(n, kRemote, -10);
  std::vector<float> mic(n, 0.0f);
  add_delayed(mic, far, samples_of(0.120), +12);
  add_noise(mic, -60, 7);
  for (float& s : mic) s = std::clamp(s, -0.1f, 0.1f);
  ASSERT_GT(std::count_if(mic.begin(), mic.end(), [](float s) { return std::abs(s) >= 0.1f; }), n / 50);
  const std::optional<Bleed> bleed = detect(far, mic);
  ASSERT_TRUE(bleed.has_value());
  EXPECT_NEAR(bleed->lag_ms, 120, 10.0);
}

// No bleed: a headset (two talkers that never reach each other's source), a far end that says
// nothing while the local talker speaks, either source in digital silence, and a far end that
// delivers only non-finite garbage.
TEST(BleedDetector, ReportsNoneWithoutBleed) {
  const std::size_t n = samples_of(40);
  const std::vector<float> far = speech_like(n, kRemote, -26);
  std::vector<float> mic = speech_like(n, kLocal, -26);
  add_noise(mic, -70, 8);
  EXPECT_FALSE(detect(far, mic).has_value()) << "independent talkers";

  std::vector<float> quiet_far(n, 0.0f);
  add_noise(quiet_far, -80, 9);
  EXPECT_FALSE(detect(quiet_far, mic).has_value()) << "far end silent";
  EXPECT_FALSE(detect(std::vector<float>(n, 0.0f), mic).has_value()) << "far end digital silence";
  EXPECT_FALSE(detect(far, std::vector<float>(n, 0.0f)).has_value()) << "microphone digital silence";
  EXPECT_FALSE(detect(std::vector<float>(n, std::numeric_limits<float>::quiet_NaN()), mic).has_value())
      << "far end not a number";
}

// The far end silent for a long time, then talking with bleed: found once it talks, and the
// silent stretch does not count for or against it.
TEST(BleedDetector, FindsBleedOnceTheFarEndTalks) {
  const std::size_t n = samples_of(30);
  std::vector<float> far = speech_like(n, kRemote, -26);
  test::silence(far, 0, 20);
  std::vector<float> mic = speech_like(n, kLocal, -26);
  test::silence(mic, 20, 30);
  add_delayed(mic, far, samples_of(0.090), -10);
  add_noise(mic, -70, 10);
  const std::vector<float> first(far.begin(), far.begin() + samples_of(20));
  const std::vector<float> first_mic(mic.begin(), mic.begin() + samples_of(20));
  EXPECT_FALSE(detect(first, first_mic).has_value());
  const std::optional<Bleed> bleed = detect(far, mic);
  ASSERT_TRUE(bleed.has_value());
  EXPECT_NEAR(bleed->lag_ms, 90, 10.0);
}

}  // namespace
}  // namespace talko
