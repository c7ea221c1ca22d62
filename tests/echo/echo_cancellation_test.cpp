#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "echo/echo_scene.hpp"
#include "platform/linux/webrtc_echo_canceller.hpp"

namespace talko {
namespace {

class EchoScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scene_ = new test::EchoScene(test::make_echo_scene()); }
  static void TearDownTestSuite() { delete scene_; }
  static test::EchoScene* scene_;
};
test::EchoScene* EchoScene::scene_ = nullptr;

TEST_F(EchoScene, TheCancellerRemovesTheSpeakersAndKeepsTheLocalTalker) {
  auto figures = test::run_echo_scene(*scene_, make_webrtc_echo_canceller);
  ASSERT_TRUE(figures.has_value()) << figures.error();
  ASSERT_TRUE(figures->detected);
  EXPECT_NEAR(figures->lag_ms, 80, 10);
  EXPECT_LT(figures->detected_at_s, 8.0);
  EXPECT_LE(figures->far_only_echo_return_db, -25);
  EXPECT_LE(figures->double_talk_echo_return_db, -10);
  EXPECT_NEAR(figures->local_gain_alone_db, 0, 1);
  EXPECT_GE(figures->local_gain_double_talk_db, -3);
  EXPECT_LE(figures->local_gain_double_talk_db, 1);
  for (float s : figures->cleaned) ASSERT_TRUE(std::isfinite(s));
}

// The measurement itself: a canceller that does nothing leaves the echo where the untreated
// microphone has it (about -5 dB) and fails the targets.
TEST_F(EchoScene, DoingNothingLeavesTheEcho) {
  auto figures =
      test::run_echo_scene(*scene_, [](double) { return std::make_unique<test::UntouchedMicrophone>(); });
  ASSERT_TRUE(figures.has_value()) << figures.error();
  EXPECT_GT(figures->far_only_echo_return_db, -8);
  EXPECT_GT(figures->double_talk_echo_return_db, -8);
  EXPECT_NEAR(figures->local_gain_alone_db, 0, 0.1);
}

// A headset: no bleed is found, no canceller is made, the microphone passes sample for sample.
TEST(EchoCancellation, WithoutBleedTheMicrophonePassesUnchanged) {
  const test::EchoScene scene = test::make_echo_scene(false);
  bool made = false;
  auto figures = test::run_echo_scene(scene, [&](double lag) {
    made = true;
    return make_webrtc_echo_canceller(lag);
  });
  ASSERT_TRUE(figures.has_value()) << figures.error();
  EXPECT_FALSE(figures->detected);
  EXPECT_FALSE(made);
  ASSERT_LE(figures->cleaned.size(), scene.mic.size());
  EXPECT_TRUE(std::equal(figures->cleaned.begin(), figures->cleaned.end(), scene.mic.begin()));
}

// Garbage from a source (non-finite or far over full scale) must not poison the engine's state.
TEST(EchoCancellation, NonFiniteInputLeavesTheOutputFinite) {
  auto canceller = make_webrtc_echo_canceller(80);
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

}  // namespace
}  // namespace talko
