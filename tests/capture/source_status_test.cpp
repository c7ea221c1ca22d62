// A recording's live levels and source states on a real sound server: all it needs is a
// speaker sink ("speaker", the default) and a microphone ("virtmic", the default source) fed
// through the sink "micfeed", so it runs under either test harness (PulseAudio, or PipeWire
// with its PulseAudio service).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_audio_backend.hpp"
#include "pulse_test_support.hpp"
#include "recording/recording.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using capture_test::LoadedModule;
using capture_test::run;
using capture_test::TonePlayer;

double dbfs(double peak) { return 20.0 * std::log10(peak); }

class SourceStatusOnServer : public ::testing::Test {
 protected:
  void TearDown() override {
    if (recording) (void)recording->finish();
    run("pactl set-default-source virtmic");
  }

  void start() {
    auto started = Recording::start(*backend);
    ASSERT_TRUE(started.has_value()) << started.error();
    recording = std::move(*started);
  }

  // Looks at the status every 50 ms until `done` holds or `limit` has passed; answers how long
  // it took, or nothing.
  std::optional<std::chrono::steady_clock::duration> wait_until(
      const std::function<bool(const RecordingStatus&)>& done, std::chrono::steady_clock::duration limit) {
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < limit) {
      if (done(recording->status())) return std::chrono::steady_clock::now() - t0;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // The median level of each source over a second of looks, ten a second as the page looks.
  std::pair<double, double> median_levels() {
    std::vector<double> mic, system;
    for (int i = 0; i < 10; ++i) {
      const auto s = recording->status();
      EXPECT_EQ(source_state_name(s.mic.state), "ok");
      EXPECT_EQ(source_state_name(s.system.state), "ok");
      mic.push_back(s.mic.level_dbfs);
      system.push_back(s.system.level_dbfs);
      std::this_thread::sleep_for(100ms);
    }
    std::ranges::sort(mic);
    std::ranges::sort(system);
    return {mic[5], system[5]};
  }

  std::unique_ptr<AudioBackend> backend = make_pulse_audio_backend();
  std::unique_ptr<Recording> recording;
};

TEST_F(SourceStatusOnServer, TonesAreOkWithLevelsNearTheirPeaks) {
  // Both channels of the speaker at 0.2 fold to 0.2; the microphone's tone peaks at 0.5. Apart
  // by 8 dB, so a system meter that hears the microphone instead (a monitor resolved to the
  // default source) shows.
  TonePlayer speaker("speaker", 44100, {{440, 0.2}, {440, 0.2}});
  TonePlayer mic("micfeed", 48000, {{1000, 0.5}});
  std::this_thread::sleep_for(1s);
  start();
  ASSERT_TRUE(wait_until(
      [](const RecordingStatus& s) { return s.mic.level_dbfs > -30 && s.system.level_dbfs > -30; }, 5s))
      << "no level arrived";
  const auto [mic_db, system_db] = median_levels();
  EXPECT_NEAR(mic_db, dbfs(0.5), 1.0);
  EXPECT_NEAR(system_db, dbfs(0.2), 1.0);
  const auto s = recording->status();
  EXPECT_GT(s.seconds, 1.0);
  EXPECT_LT(s.seconds, 10.0);
}

TEST_F(SourceStatusOnServer, MicrophoneWhoseToneStopsTurnsSilentAndRecovers) {
  auto tone =
      std::make_unique<TonePlayer>("micfeed", 48000, std::vector<capture_test::ToneChannel>{{1000, 0.5}});
  std::this_thread::sleep_for(1s);
  start();
  ASSERT_TRUE(wait_until([](const RecordingStatus& s) { return s.mic.level_dbfs > -30; }, 5s));
  tone.reset();  // the microphone now hears digital silence
  const auto silent =
      wait_until([](const RecordingStatus& s) { return s.mic.state == SourceState::kSilent; }, 8s);
  ASSERT_TRUE(silent.has_value()) << "still " << source_state_name(recording->status().mic.state);
  EXPECT_LT(*silent, 6s);
  EXPECT_GE(*silent, 4s) << "silent before five quiet seconds";
  EXPECT_EQ(recording->status().mic.level_dbfs, kLevelFloorDbfs);
  EXPECT_EQ(recording->status().system.state, SourceState::kOk) << "a quiet speaker is no problem";

  TonePlayer again("micfeed", 48000, {{1000, 0.5}});
  EXPECT_TRUE(wait_until([](const RecordingStatus& s) { return s.mic.state == SourceState::kOk; }, 5s));
}

// The recording follows the default input when its microphone goes away; the status says so:
// "lost" (or "none") while no microphone records, "ok" again once the next one does.
TEST_F(SourceStatusOnServer, MicrophoneRemovedIsLostUntilAnotherIsFollowed) {
  LoadedModule feed("module-null-sink sink_name=feed3 rate=48000 channels=1");
  LoadedModule mic("module-remap-source master=feed3.monitor source_name=mic3");
  run("pactl set-default-source mic3");
  TonePlayer tone("feed3", 48000, {{1000, 0.5}});
  std::this_thread::sleep_for(1s);
  capture_test::StderrCapture err;
  start();
  ASSERT_TRUE(wait_until([](const RecordingStatus& s) { return s.mic.level_dbfs > -30; }, 5s));
  mic.unload();
  const auto settled = wait_until(
      [&err](const RecordingStatus& s) {
        const bool gone = s.mic.state == SourceState::kLost || s.mic.state == SourceState::kNone;
        const auto lines = err.lines();
        const bool followed =
            s.mic.state == SourceState::kOk && std::ranges::any_of(lines, [](const std::string& l) {
              return l.starts_with("mic switched to ");
            });
        return gone || followed;
      },
      3s);
  ASSERT_TRUE(settled.has_value()) << "still " << source_state_name(recording->status().mic.state);
  EXPECT_EQ(recording->status().system.state, SourceState::kOk) << "only the microphone went away";
}

}  // namespace
}  // namespace talko
