/*
 * Feeds whole tracks through an echo stage frame by frame and checks when it begins to rewrite the
 * microphone and what is left when its engine fails. run_stage copies the microphone into the
 * output, gives the stage a factory that notes the lag it is asked for, and lets the stage edit
 * the output in place. The fake engine writes a constant, so cleaned frames can be told from
 * untouched ones by value.
 */
#include "recording/echo_stage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "signals/speech_like.hpp"

namespace talko {
namespace {

constexpr std::size_t kFrame = EchoStage::kFrameSamples;

// Records what the stage hands it and answers with a fixed cleaned frame, or fails from a frame on.
class RecordingCanceller final : public EchoCanceller {
 public:
  explicit RecordingCanceller(int& calls, std::optional<int> fail_at) : calls_(calls), fail_at_(fail_at) {}
  std::expected<void, std::string> process(std::span<const float, kFrameSamples>,
                                           std::span<const float, kFrameSamples>,
                                           std::span<float, kFrameSamples> cleaned) override {
    ++calls_;
    std::fill(cleaned.begin(), cleaned.end(), 0.25f);
    // The frame is overwritten before the failure is reported, so a stage that kept a failed
    // frame's output would show 0.25 there. Calls count from 1: with fail_at 3, two frames
    // succeed.
    if (fail_at_ && calls_ >= *fail_at_) return std::unexpected(std::string("engine broke"));
    return {};
  }

 private:
  // Refers to the count in StageRun, which can still be read once the stage and its engine are
  // gone.
  int& calls_;
  std::optional<int> fail_at_;
};

struct StageRun {
  std::vector<float> out;
  std::vector<std::string> errors;
  EchoState state;
  std::optional<double> made_for_lag;
  int calls = 0;
};

// far and mic through a stage whose engine is the recording fake (or cannot be made).
StageRun run_stage(const std::vector<float>& far, const std::vector<float>& mic, bool engine_available,
                   std::optional<int> fail_at = std::nullopt) {
  // Declared before the stage, because the factory and the fake engine hold references into it.
  StageRun r;
  r.out = mic;
  EchoStage stage([&](double lag) -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
    r.made_for_lag = lag;
    if (!engine_available) return std::unexpected(std::string("no engine"));
    return std::make_unique<RecordingCanceller>(r.calls, fail_at);
  });
  // Only whole frames are processed; a shorter tail stays as the microphone had it. The bound
  // looks at far alone, so mic must be at least as long.
  for (std::size_t at = 0; at + kFrame <= far.size(); at += kFrame) {
    auto done = stage.process(std::span(far).subspan(at).first<kFrame>(),
                              std::span(r.out).subspan(at).first<kFrame>());
    if (!done) r.errors.push_back(done.error());
  }
  r.state = stage.state();
  return r;
}

std::vector<float> bleeding_mic(const std::vector<float>& far) {
  std::vector<float> mic(far.size(), 0.0f);
  test::add_delayed(mic, far, static_cast<std::size_t>(0.07 * test::kSignalRate), -8);
  test::add_noise(mic, -70, 3);
  return mic;
}

const std::vector<float>& far_speech() {
  static const std::vector<float> far =
      test::speech_like(static_cast<std::size_t>(15 * test::kSignalRate), {.pitch_hz = 130, .seed = 41}, -26);
  return far;
}

TEST(EchoStage, WithoutBleedTheMicrophoneIsLeftBitForBit) {
  std::vector<float> mic = test::speech_like(far_speech().size(), {.pitch_hz = 200, .seed = 42}, -26);
  test::add_noise(mic, -70, 4);
  const StageRun r = run_stage(far_speech(), mic, true);
  EXPECT_EQ(r.state, EchoState::kNone);
  EXPECT_EQ(echo_state_name(r.state), "none");
  // No lag noted means the factory was never called.
  EXPECT_FALSE(r.made_for_lag.has_value());
  ASSERT_EQ(r.out.size(), mic.size());
  EXPECT_EQ(std::memcmp(r.out.data(), mic.data(), mic.size() * sizeof(float)), 0);
}

// Untouched until the bleed is found; from then every frame is the engine's.
TEST(EchoStage, CancelsFromTheFrameBleedIsFound) {
  const std::vector<float> mic = bleeding_mic(far_speech());
  const StageRun r = run_stage(far_speech(), mic, true);
  EXPECT_EQ(r.state, EchoState::kCancelled);
  EXPECT_EQ(echo_state_name(r.state), "cancelled");
  ASSERT_TRUE(r.made_for_lag.has_value());
  EXPECT_NEAR(*r.made_for_lag, 70, 10);
  ASSERT_GT(r.calls, 0);
  // Counts back from the last whole frame, one frame per engine call: with 10 whole frames and 4
  // calls, cleaning began at frame 6.
  const std::size_t first_cleaned =
      r.out.size() / kFrame * kFrame - static_cast<std::size_t>(r.calls) * kFrame;
  EXPECT_EQ(std::memcmp(r.out.data(), mic.data(), first_cleaned * sizeof(float)), 0);
  for (std::size_t i = first_cleaned; i < r.out.size() / kFrame * kFrame; ++i)
    ASSERT_EQ(r.out[i], 0.25f) << i;
  EXPECT_TRUE(r.errors.empty());
}

// An engine that cannot be made, or fails on its third frame: one error, the failing frame and
// everything after it pass as they came.
TEST(EchoStage, AFailingEngineLeavesTheMicrophoneAsItCame) {
  const std::vector<float> mic = bleeding_mic(far_speech());
  const StageRun unmade = run_stage(far_speech(), mic, false);
  EXPECT_EQ(unmade.state, EchoState::kNone);
  // Bleed goes on after the failure, so a single error also shows that later frames do not report
  // it again.
  EXPECT_EQ(unmade.errors, std::vector<std::string>{"no engine"});
  EXPECT_EQ(std::memcmp(unmade.out.data(), mic.data(), mic.size() * sizeof(float)), 0);

  const StageRun broken = run_stage(far_speech(), mic, true, 3);
  EXPECT_EQ(broken.state, EchoState::kNone);
  EXPECT_EQ(broken.calls, 3);
  EXPECT_EQ(broken.errors, std::vector<std::string>{"engine broke"});
  std::size_t cleaned = 0;
  // Adds one for each sample that differs from the microphone. Only the two frames before the
  // failure may count.
  for (std::size_t i = 0; i < broken.out.size(); ++i) cleaned += broken.out[i] != mic[i];
  EXPECT_EQ(cleaned, 2 * kFrame);
}

}  // namespace
}  // namespace talko
