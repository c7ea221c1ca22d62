// Both sources on one timeline against a real sound server (with_pulse.sh or with_pipewire.sh):
// a click train played by one player into a combine sink whose slaves are the output and the
// sink that feeds the microphone reaches both sources at the same moment by construction. Each
// copy must land in its source's stream of the recording where the server played it, both
// together, through the stream's start, a device switch, a restart, a microphone that comes
// later and a server that stops answering for a while; the WAV is as long as the time recorded.
//
// Two players (one per sink) would not do: the server starts their streams up to a second
// apart (PulseAudio) and their own estimates of when a sample is heard differ by tens of
// milliseconds (PipeWire), so a scene of two would measure the players, not the recorder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "click_player.hpp"
#include "platform/linux/pulse/pulse_audio_backend.hpp"
#include "pulse_test_support.hpp"
#include "recording/recording.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using capture_test::ClickPlacement;
using capture_test::ClickPlayer;
using capture_test::run;
using capture_test::SteadyClock;
using Played = std::vector<std::optional<SteadyClock::time_point>>;

constexpr double kClickHz = 1000;

// A finished recording: each source's stream as the mixer took it (the microphone's interleaved
// at its own rate, the system audio mono at the output rate), where the recording starts on the
// steady clock, and the WAV's length against the time recorded.
struct Take {
  std::vector<float> mic, sys;
  std::uint32_t mic_rate = 0;
  std::uint16_t mic_channels = 1;
  SteadyClock::time_point origin;
  double recorded = 0;  // seconds from the start to the stop
  double wav_seconds = 0;
};

// Records for as long as `during` runs.
std::optional<Take> record(AudioBackend& backend, const std::function<void(Recording&)>& during) {
  Take take;
  Recording::Options options;
  // On the mixer's thread, which finish() joins before the streams are read.
  options.tap = [&take](RecordingMixer::Source source, std::span<const float> block) {
    auto& to = source == RecordingMixer::Source::kMic ? take.mic : take.sys;
    to.insert(to.end(), block.begin(), block.end());
  };
  auto rec = Recording::start(backend, std::move(options));
  if (!rec) {
    ADD_FAILURE() << "the recording did not start: " << rec.error();
    return std::nullopt;
  }
  during(**rec);
  take.origin = (*rec)->started();
  take.recorded = std::chrono::duration<double>(SteadyClock::now() - take.origin).count();
  take.mic_rate = (*rec)->mic_rate();
  take.mic_channels = (*rec)->mic_channels();
  auto wav = (*rec)->finish();
  if (!wav) {
    ADD_FAILURE() << "no WAV: " << wav.error();
    return std::nullopt;
  }
  take.wav_seconds = wav->seconds();
  return take;
}

std::vector<double> mono_onsets(const std::vector<float>& interleaved, std::size_t channels, double rate) {
  std::vector<float> mono(interleaved.size() / channels);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    mono[i] = sum / static_cast<float>(channels);
  }
  return capture_test::click_onsets(mono, rate, kClickHz);
}

// A combine sink of `slaves` and one click player into it. Modules loaded through the
// PulseAudio protocol go with a server that is killed: forget() then.
class CombinedClicks {
 public:
  explicit CombinedClicks(const std::string& slaves)
      : sink_("module-combine-sink sink_name=both slaves=" + slaves) {}
  CombinedClicks(const std::string& slaves, SteadyClock::time_point first, std::size_t count)
      : CombinedClicks(slaves) {
    play(first, count);
  }
  void play(SteadyClock::time_point first, std::size_t count) {
    player_ = std::make_unique<ClickPlayer>("both", kClickHz, capture_test::click_schedule(first, count));
  }
  void stop() { player_->stop(); }
  void forget() { sink_.forget(); }
  const Played& played() const { return player_->played(); }

 private:
  capture_test::LoadedModule sink_;
  std::unique_ptr<ClickPlayer> player_;
};

// Each click played (by the server's account) from `from_s` to `until_s` seconds into the
// recording, away from its ends, is in both sources, each copy within 100 ms of when it was
// played and within 20 ms of the other; at least `least` such clicks.
void expect_on_one_timeline(const Take& take, const Played& played, double from_s = 0, double until_s = 1e9,
                            std::size_t least = 3) {
  const ClickPlacement mic = capture_test::place_clicks(
      played, take.origin, take.recorded, mono_onsets(take.mic, take.mic_channels, take.mic_rate));
  const ClickPlacement sys =
      capture_test::place_clicks(played, take.origin, take.recorded, mono_onsets(take.sys, 1, OUTPUT_RATE));
  double widest = 0;
  std::size_t judged = 0;
  auto ms = [](const std::optional<double>& e) { return e ? std::to_string(std::lround(*e * 1000)) : "-"; };
  for (std::size_t k = 0; k < played.size(); ++k) {
    if (!played[k]) continue;
    const double at = std::chrono::duration<double>(*played[k] - take.origin).count();
    std::printf("  click %zu at %.3f s: microphone %s ms, system %s ms\n", k, at, ms(mic.error[k]).c_str(),
                ms(sys.error[k]).c_str());
    if (at < std::max(from_s, 0.3) || at > std::min(until_s, take.recorded - 0.3)) continue;
    ++judged;
    SCOPED_TRACE("click at " + std::to_string(at) + " s");
    EXPECT_TRUE(mic.error[k].has_value()) << "the microphone's copy is missing";
    EXPECT_TRUE(sys.error[k].has_value()) << "the system audio's copy is missing";
    if (!mic.error[k] || !sys.error[k]) continue;
    EXPECT_LE(std::fabs(*mic.error[k]), 0.1);
    EXPECT_LE(std::fabs(*sys.error[k]), 0.1);
    EXPECT_LE(std::fabs(*mic.error[k] - *sys.error[k]), 0.02);
    widest = std::max(widest, std::fabs(*mic.error[k] - *sys.error[k]));
  }
  std::printf(
      "figure: %s: largest gap between the copies %.0f ms over %zu judged clicks (%.1f-%.1f s); "
      "microphone %.0f ms from where played (median), system %.0f ms; WAV %.3f s for %.3f s recorded\n",
      ::testing::UnitTest::GetInstance()->current_test_info()->name(), widest * 1000, judged, from_s,
      std::min(until_s, take.recorded), mic.median_error * 1000, sys.median_error * 1000, take.wav_seconds,
      take.recorded);
  std::fflush(stdout);
  EXPECT_GE(judged, least) << "too few clicks to judge";
}

class ClickScene : public ::testing::Test {
 protected:
  void TearDown() override { run("pactl set-default-sink speaker"); }

  std::unique_ptr<AudioBackend> backend = make_pulse_audio_backend();
};

// The long run, the player already playing when the recording starts.
TEST_F(ClickScene, ClicksPlayedFromBeforeTheStartLandTogetherForAMinute) {
  CombinedClicks clicks("speaker,micfeed", SteadyClock::now() + 1s, 40);
  std::this_thread::sleep_for(1500ms);
  const auto take = record(*backend, [](Recording&) { std::this_thread::sleep_for(62s); });
  ASSERT_TRUE(take);
  clicks.stop();
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, clicks.played(), 0, 1e9, 20);
}

// The playback starts after the recording, its first click 0.2 s later, while the system
// audio's stream may still be coming up and the output's monitor is thrown off by the new
// playback: the case where a source placed by its first delivery would be off for good.
//
// The combine sink is there before the start, as the output is: PulseAudio's combine sink spends
// its first seconds bringing its slaves into step (the copies drift apart by 2 ms a second
// meanwhile, in the sound itself), which is the sink's doing, not the recording's.
TEST_F(ClickScene, ClicksPlayedFromAfterTheStartLandTogether) {
  CombinedClicks clicks("speaker,micfeed");
  std::this_thread::sleep_for(1500ms);
  const auto take = record(*backend, [&](Recording&) {
    std::this_thread::sleep_for(500ms);
    clicks.play(SteadyClock::now() + 200ms, 8);
    std::this_thread::sleep_for(12s);
  });
  ASSERT_TRUE(take);
  clicks.stop();
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, clicks.played(), 0, 1e9, 5);
}

// The output the computer plays to changes mid-recording; the clicks go to both outputs, so
// they are there to be heard before and after the switch.
TEST_F(ClickScene, DefaultOutputSwitchKeepsTheClicksInPlace) {
  capture_test::LoadedModule other("module-null-sink sink_name=speaker2 rate=48000 channels=2");
  CombinedClicks clicks("speaker,speaker2,micfeed", SteadyClock::now() + 1s, 10);
  std::this_thread::sleep_for(1500ms);
  double switched_at = 0;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(8200ms);
    switched_at = rec.status().seconds;
    run("pactl set-default-sink speaker2");
    std::this_thread::sleep_for(9400ms);
  });
  ASSERT_TRUE(take);
  clicks.stop();
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, clicks.played(), 0, switched_at - 0.2);
  expect_on_one_timeline(*take, clicks.played(), switched_at + 1.5);
}

// The server is killed and started again mid-recording; the combine sink and its player went
// with it and are set up again, as a meeting application would play again.
TEST(ClickSceneRestart, ClicksAfterTheServerCameBackLandInPlace) {
  auto backend = make_pulse_audio_backend();
  CombinedClicks before("speaker,micfeed", SteadyClock::now() + 1s, 10);
  std::this_thread::sleep_for(1500ms);
  std::unique_ptr<CombinedClicks> after;
  double back_at = 0;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(9s);
    before.stop();
    before.forget();
    capture_test::restart_server();
    back_at = rec.status().seconds;
    after = std::make_unique<CombinedClicks>("speaker,micfeed", SteadyClock::now() + 1s, 6);
    std::this_thread::sleep_for(10500ms);
  });
  ASSERT_TRUE(take);
  after->stop();
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, before.played(), 0, back_at - 1);
  expect_on_one_timeline(*take, after->played(), back_at + 1.5);
}

// A microphone that appears 5 s into the recording (plugged in, or a Bluetooth headset done
// pairing): attached within 1.5 s, its clicks in place from then on. On PulseAudio the
// harness's microphone is taken away first; with_pipewire.sh --no-mic starts without one (and
// without the microphone's sink, so the clicks begin once it is there).
TEST(LateMicrophone, AttachedWithinASecondAndAHalfWithItsClicksInPlace) {
  const bool pipewire = run("pactl info").find("PipeWire") != std::string::npos;
  std::unique_ptr<capture_test::LoadedModule> pulse_mic;
  pid_t loopback = -1;
  auto add_microphone = [&] {
    if (pipewire) {
      loopback = capture_test::add_pipewire_microphone();
    } else {
      pulse_mic = std::make_unique<capture_test::LoadedModule>(
          "module-remap-source master=micfeed.monitor source_name=virtmic2");
    }
    run(std::string("pactl set-default-source ") + (pipewire ? "virtmic" : "virtmic2"));
  };
  if (!pipewire) {
    // The harness's microphone goes; the default source falls back to an output's monitor,
    // which is no microphone.
    run("pactl unload-module $(pactl list short modules | awk '/source_name=virtmic/ {print $1}')");
  }
  auto backend = make_pulse_audio_backend();
  // On PulseAudio the clicks play from before the start into the microphone's sink, which is
  // there all along; a combine sink loaded just after the new microphone (a remap of that sink's
  // monitor) plays its two slaves up to a second apart and its player's estimates go wrong.
  // With PipeWire the sink comes with the microphone, and the clicks with it.
  std::unique_ptr<CombinedClicks> clicks;
  if (!pipewire) {
    clicks = std::make_unique<CombinedClicks>("speaker,micfeed", SteadyClock::now() + 1s, 10);
    std::this_thread::sleep_for(1500ms);
  }
  double attached_after = -1, added_at = 0;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rec.status().mic.state, SourceState::kNone);
    std::this_thread::sleep_for(4700ms);
    add_microphone();
    added_at = rec.status().seconds;
    const auto added = SteadyClock::now();
    while (SteadyClock::now() - added < 3s) {
      if (rec.status().mic.state == SourceState::kOk) {
        attached_after = std::chrono::duration<double>(SteadyClock::now() - added).count();
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (pipewire) clicks = std::make_unique<CombinedClicks>("speaker,micfeed", SteadyClock::now() + 1s, 6);
    std::this_thread::sleep_until(added + 11500ms);
  });
  ASSERT_TRUE(take);
  clicks->stop();
  const Played clicks_played = clicks->played();
  clicks.reset();  // unloads the combine sink while its slave, the loopback's sink, is there
  if (loopback > 0) capture_test::end_process(loopback);
  std::printf("figure: microphone shown attached %.0f ms after it appeared\n", attached_after * 1000);
  EXPECT_GE(attached_after, 0) << "the microphone never showed as attached";
  EXPECT_LE(attached_after, 1.5);
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, clicks_played, added_at + 1.5);
}

// No sound server when the recording starts (a session whose sound comes up after the app):
// both sources show missing at once, attach within a few seconds of the server's coming, and
// the clicks played from then on land where they were played; the WAV is as long as the time
// recorded, silence before the server came. Runs under with_pulse.sh or with_pipewire.sh
// --server-later.
TEST(LateServer, BothSourcesAttachAndTheirClicksLandInPlace) {
  auto backend = make_pulse_audio_backend();
  capture_test::StderrCapture err;
  std::unique_ptr<CombinedClicks> clicks;
  double came_at = 0, attached_after = -1;
  SourceState mic_at_start = SourceState::kOk, sys_at_start = SourceState::kOk;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(300ms);
    mic_at_start = rec.status().mic.state;
    sys_at_start = rec.status().system.state;
    std::this_thread::sleep_for(3700ms);
    capture_test::start_server();
    came_at = rec.status().seconds;
    const auto came = SteadyClock::now();
    while (SteadyClock::now() - came < 5s) {
      const RecordingStatus now = rec.status();
      if (now.mic.state == SourceState::kOk && now.system.state == SourceState::kOk) {
        attached_after = std::chrono::duration<double>(SteadyClock::now() - came).count();
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // The combine sink comes once the recording records the output (on PulseAudio its 48 kHz
    // stream switches the 44.1 kHz sink's rate), and the player once the combine sink has
    // brought its slaves into step (see ClicksPlayedFromAfterTheStartLandTogether): before
    // that the two copies drift apart in the sound itself.
    clicks = std::make_unique<CombinedClicks>("speaker,micfeed");
    std::this_thread::sleep_for(2s);
    clicks->play(SteadyClock::now() + 200ms, 5);
    std::this_thread::sleep_for(10s);
  });
  ASSERT_TRUE(take);
  clicks->stop();
  EXPECT_EQ(mic_at_start, SourceState::kNone);
  EXPECT_EQ(sys_at_start, SourceState::kNone);
  std::printf("figure: server came %.1f s in; both sources attached %.0f ms later\n", came_at,
              attached_after * 1000);
  EXPECT_GE(attached_after, 0) << "the sources never showed as attached";
  EXPECT_LE(attached_after, 3.0);
  const auto lines = err.lines();
  EXPECT_NE(std::ranges::find(lines, "mic stream error: Connection refused"), lines.end());
  EXPECT_NE(std::ranges::find(lines, "не удалось запустить захват системного звука (Connection refused)"),
            lines.end());
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  // Nothing but silence before the server came.
  const auto before = static_cast<std::size_t>(came_at * OUTPUT_RATE);
  ASSERT_GE(take->sys.size(), before);
  EXPECT_EQ(std::ranges::count_if(std::span(take->sys).first(before), [](float x) { return x != 0.0f; }), 0);
  expect_on_one_timeline(*take, clicks->played(), came_at + attached_after + 2, 1e9, 3);
}

// The server stops for 3 s (as a busy or swapping machine's would): the questions the capture
// asks it go unanswered, which must not cut a working stream.
TEST_F(ClickScene, ServerStalledForThreeSecondsCutsNoStream) {
  auto before = std::make_unique<CombinedClicks>("speaker,micfeed", SteadyClock::now() + 1s, 5);
  std::this_thread::sleep_for(1500ms);
  capture_test::StderrCapture err;
  std::unique_ptr<CombinedClicks> after;
  Played before_played;
  double resumed_at = 0;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(8500ms);
    // A player that was writing through the stall comes back with seconds of backlog in the
    // combine sink, on both servers: its clicks after it would measure the player. A new one
    // plays after it.
    before->stop();
    before_played = before->played();
    before.reset();
    const pid_t server = capture_test::daemon_pid();
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    std::this_thread::sleep_for(3s);
    kill(server, SIGCONT);
    resumed_at = rec.status().seconds;
    // The new playback waits until the server has caught up with the stall: a combine sink
    // loaded at once plays its slaves up to 200 ms apart from what its player was told.
    std::this_thread::sleep_for(1500ms);
    after = std::make_unique<CombinedClicks>("speaker,micfeed", SteadyClock::now() + 1s, 6);
    std::this_thread::sleep_for(9000ms);
  });
  ASSERT_TRUE(take);
  after->stop();
  for (const auto& line : err.lines()) ADD_FAILURE() << "the capture reported: " << line;
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, before_played, 0, resumed_at - 3.5);
  expect_on_one_timeline(*take, after->played(), resumed_at + 0.5);
}

}  // namespace
}  // namespace talko
