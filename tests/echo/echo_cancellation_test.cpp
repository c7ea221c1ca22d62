#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "echo/echo_scene.hpp"
#include "echo/webrtc_echo_canceller.hpp"
#include "platform/linux/echo/speex_echo_canceller.hpp"

namespace talko {
namespace {

// The application's canceller on both scenes: the 30 s one, and the one the real-server test
// plays (the echo 120 ms behind), fed straight, so a miss there is the engine's and not the path's.
TEST(EchoCancellation, TheCancellerRemovesTheSpeakersAndKeepsTheLocalTalker) {
  struct Case {
    const char* name;
    test::EchoScene scene;
    double lag_ms;
  };
  const Case cases[] = {{"scene", test::make_echo_scene(), 80},
                        {"played scene", test::make_played_echo_scene(), 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto figures = test::run_echo_scene(c.scene, make_speex_echo_canceller);
    ASSERT_TRUE(figures.has_value()) << figures.error();
    ASSERT_TRUE(figures->detected);
    EXPECT_NEAR(figures->lag_ms, c.lag_ms, 10);
    EXPECT_LT(figures->detected_at_s, 8.0);
    EXPECT_LE(figures->far_only_echo_return_db, -25);
    EXPECT_LE(figures->double_talk_echo_return_db, -10);
    EXPECT_NEAR(figures->local_gain_alone_db, 0, 1);
    EXPECT_GE(figures->local_gain_double_talk_db, -3);
    EXPECT_LE(figures->local_gain_double_talk_db, 1);
    // The local talker keeps its place: the mix puts the cleaned microphone where it was heard.
    EXPECT_LE(figures->output_delay_samples, 24u);
    for (float s : figures->cleaned) ASSERT_TRUE(std::isfinite(s));
  }
}

// The measurement itself: a canceller that does nothing leaves the echo where the untreated
// microphone has it (about -5 dB) and fails the targets.
TEST(EchoCancellation, DoingNothingLeavesTheEcho) {
  auto figures = test::run_echo_scene(test::make_echo_scene(),
                                      [](double) { return std::make_unique<test::UntouchedMicrophone>(); });
  ASSERT_TRUE(figures.has_value()) << figures.error();
  EXPECT_GT(figures->far_only_echo_return_db, -8);
  EXPECT_GT(figures->double_talk_echo_return_db, -8);
  EXPECT_GT(figures->double_talk_echo_return_flat_db, -8);
  EXPECT_NEAR(figures->local_gain_alone_db, 0, 0.1);
}

// The measure itself, on made-up cancellers' outputs: a fixed filter on the local talker (the
// high-pass every engine has) is not echo, while what is left of the far end is, and so is a
// suppressor's gain that moves with the far end and takes the local talker down with it.
TEST(EchoCancellation, TheMeasureCountsTheFarEndsResidueAndAMovingGainButNotAFixedFilter) {
  const test::EchoScene scene = test::make_echo_scene();
  std::vector<float> high_passed(scene.local.size());  // first order, 100 Hz
  const float a = 1.0f / (1.0f + 2.0f * std::numbers::pi_v<float> * 100.0f / 48000.0f);
  for (std::size_t i = 1; i < high_passed.size(); ++i)
    high_passed[i] = a * (high_passed[i - 1] + scene.local[i] - scene.local[i - 1]);
  const auto far_talks = [&](std::size_t i) {  // the far end's 10 ms frame is loud
    const std::size_t frame = i / EchoCanceller::kFrameSamples * EchoCanceller::kFrameSamples;
    double e = 0;
    for (std::size_t j = frame; j < frame + EchoCanceller::kFrameSamples && j < scene.far.size(); ++j)
      e += static_cast<double>(scene.far[j]) * scene.far[j];
    return e / EchoCanceller::kFrameSamples > 1e-5;
  };
  struct Case {
    const char* name;
    std::function<float(std::size_t)> cleaned;
    double at_least_db, at_most_db;
  };
  const Case cases[] = {
      {"a high-passed local talker, no echo left", [&](std::size_t i) { return high_passed[i]; }, -200, -30},
      {"the local talker and the far end 20 dB down",
       [&](std::size_t i) { return scene.local[i] + (i >= 3840 ? 0.1f * scene.far[i - 3840] : 0.0f); }, -21.5,
       -18.5},
      {"the local talker halved whenever the far end talks",
       [&](std::size_t i) { return far_talks(i) ? 0.5f * scene.local[i] : scene.local[i]; }, -16, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EchoFigures figures;
    figures.cleaned.resize(scene.mic.size());
    for (std::size_t i = 0; i < figures.cleaned.size(); ++i) figures.cleaned[i] = c.cleaned(i);
    ASSERT_TRUE(test::measure_echo(scene, 0, figures).has_value());
    EXPECT_GE(figures.double_talk_echo_return_db, c.at_least_db);
    EXPECT_LE(figures.double_talk_echo_return_db, c.at_most_db);
    std::printf("%s: double talk %.1f dB (fitted as one gain: %.1f dB)\n", c.name,
                figures.double_talk_echo_return_db, figures.double_talk_echo_return_flat_db);
  }
}

// A headset: no bleed is found, no canceller is made, the microphone passes sample for sample.
TEST(EchoCancellation, WithoutBleedTheMicrophonePassesUnchanged) {
  const test::EchoScene scene = test::make_echo_scene(false);
  bool made = false;
  auto figures = test::run_echo_scene(scene, [&](double lag) {
    made = true;
    return make_speex_echo_canceller(lag);
  });
  ASSERT_TRUE(figures.has_value()) << figures.error();
  EXPECT_FALSE(figures->detected);
  EXPECT_FALSE(made);
  ASSERT_LE(figures->cleaned.size(), scene.mic.size());
  EXPECT_TRUE(std::equal(figures->cleaned.begin(), figures->cleaned.end(), scene.mic.begin()));
}

// Garbage from a source (non-finite or far over full scale) must not poison the engine's state;
// both engines, since either may run behind the interface.
TEST(EchoCancellation, NonFiniteInputLeavesTheOutputFinite) {
  for (const auto& make :
       {EchoCancellerFactory(make_speex_echo_canceller), EchoCancellerFactory(make_webrtc_echo_canceller)}) {
    auto canceller = make(80);
    ASSERT_TRUE(canceller.has_value()) << canceller.error();
    std::array<float, EchoCanceller::kFrameSamples> far{}, near{}, out{};
    for (int frame = 0; frame < 200; ++frame) {
      for (std::size_t i = 0; i < far.size(); ++i) {
        far[i] = frame % 13 == 4 ? std::numeric_limits<float>::infinity()
                                 : 0.1f * std::sin(0.05f * static_cast<float>(frame * far.size() + i));
        near[i] = frame % 7 == 3 ? std::numeric_limits<float>::quiet_NaN()
                                 : (frame % 11 == 5 ? 40.0f : 0.5f * far[i]);
      }
      ASSERT_TRUE((*canceller)->process(far, near, out).has_value());
      for (float s : out) ASSERT_TRUE(std::isfinite(s)) << "frame " << frame;
    }
  }
}

}  // namespace
}  // namespace talko
