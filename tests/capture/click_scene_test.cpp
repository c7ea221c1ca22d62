// Both sources on one timeline against a real sound server (with_pulse.sh or with_pipewire.sh):
// a click train played at the same moments into the default output (2 kHz) and into the sink
// that feeds the microphone (1 kHz) must land in the WAV where the server played it, both
// copies together, through the stream's start, a device switch, a restart, a microphone that
// comes later and a server that stops answering for a while.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "click_player.hpp"
#include "platform/linux/pulse_audio_backend.hpp"
#include "pulse_test_support.hpp"
#include "recording/capture_session.hpp"
#include "recording/recording.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using capture_test::ClickPlacement;
using capture_test::ClickPlayer;
using capture_test::run;
using capture_test::SteadyClock;

constexpr double kMicHz = 1000;
constexpr double kSystemHz = 2000;

// A finished recording: the mix as floats, and where it starts and ends on the steady clock.
struct Take {
  std::vector<float> mix;
  SteadyClock::time_point origin;
  double recorded = 0;  // seconds from the start to the stop
  double wav_seconds = 0;
};

// Records for as long as `during` runs.
std::optional<Take> record(AudioBackend& backend, const std::function<void(Recording&)>& during) {
  auto rec = Recording::start(backend);
  if (!rec) {
    ADD_FAILURE() << "the recording did not start: " << rec.error();
    return std::nullopt;
  }
  during(**rec);
  Take take;
  take.origin = (*rec)->started();
  take.recorded = std::chrono::duration<double>(SteadyClock::now() - take.origin).count();
  auto wav = (*rec)->finish();
  if (!wav) {
    ADD_FAILURE() << "no WAV: " << wav.error();
    return std::nullopt;
  }
  take.wav_seconds = wav->seconds();
  const auto bytes = wav->bytes().subspan(44);
  take.mix.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < take.mix.size(); ++i) {
    std::int16_t s;
    std::memcpy(&s, bytes.data() + 2 * i, 2);  // little-endian, as on every machine we build for
    take.mix[i] = static_cast<float>(s) / 32768.0f;
  }
  return take;
}

// The two copies of a click, as they landed: how far each is from when it was played, and
// from each other.
struct Pairing {
  ClickPlacement mic, system;
  std::vector<double> between;  // microphone copy minus system-audio copy, per click heard twice
};

Pairing pair_clicks(const Take& take, const ClickPlayer& mic, const ClickPlayer& system) {
  Pairing p;
  p.mic = capture_test::place_clicks(mic.played(), take.origin, take.recorded,
                                     capture_test::click_onsets(take.mix, OUTPUT_RATE, kMicHz));
  p.system = capture_test::place_clicks(system.played(), take.origin, take.recorded,
                                        capture_test::click_onsets(take.mix, OUTPUT_RATE, kSystemHz));
  for (std::size_t k = 0; k < p.mic.error.size() && k < p.system.error.size(); ++k) {
    const auto& m = mic.played()[k];
    const auto& s = system.played()[k];
    if (!p.mic.error[k] || !p.system.error[k] || !m || !s) continue;
    // Where each landed minus where the other landed, net of any difference in their playing.
    p.between.push_back(*p.mic.error[k] - *p.system.error[k]);
  }
  return p;
}

double max_abs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

void print_figures(const char* scene, const Take& take, const Pairing& p) {
  std::printf(
      "figure: %s: microphone clicks %.0f ms from where played (median), system %.0f ms, "
      "between the copies max %.0f ms over %zu clicks; WAV %.3f s for %.3f s recorded\n",
      scene, p.mic.median_error * 1000, p.system.median_error * 1000, max_abs(p.between) * 1000,
      p.between.size(), take.wav_seconds, take.recorded);
  for (std::size_t k = 0; k < p.mic.error.size(); ++k) {
    auto ms = [](const std::optional<double>& e) { return e ? std::to_string(std::lround(*e * 1000)) : "-"; };
    std::printf("  click %zu: microphone %s ms, system %s ms\n", k, ms(p.mic.error[k]).c_str(),
                ms(p.system.error[k]).c_str());
  }
  std::fflush(stdout);
}

// Each click `from_s` seconds into the recording or later that was played into both sinks is
// in the mix twice, within 20 ms of each other and 100 ms of when it was played.
void expect_on_one_timeline(const Take& take, const ClickPlayer& mic, const ClickPlayer& system,
                            double from_s = 0, double until_s = 1e9) {
  const Pairing p = pair_clicks(take, mic, system);
  print_figures(::testing::UnitTest::GetInstance()->current_test_info()->name(), take, p);
  std::size_t judged = 0;
  for (std::size_t k = 0; k < mic.played().size(); ++k) {
    const auto& m = mic.played()[k];
    const auto& s = system.played()[k];
    if (!m || !s) continue;
    const double at = std::chrono::duration<double>(*s - take.origin).count();
    if (at < std::max(from_s, 0.3) || at > std::min(until_s, take.recorded - 0.3)) continue;
    ++judged;
    SCOPED_TRACE("click at " + std::to_string(at) + " s");
    ASSERT_TRUE(p.mic.error[k].has_value()) << "the microphone's copy is missing";
    ASSERT_TRUE(p.system.error[k].has_value()) << "the system audio's copy is missing";
    EXPECT_LE(std::fabs(*p.mic.error[k]), 0.1);
    EXPECT_LE(std::fabs(*p.system.error[k]), 0.1);
    EXPECT_LE(std::fabs(*p.mic.error[k] - *p.system.error[k]), 0.02);
  }
  EXPECT_GE(judged, 3u) << "too few clicks to judge";
}

class ClickScene : public ::testing::Test {
 protected:
  void TearDown() override { run("pactl set-default-sink speaker"); }

  std::unique_ptr<AudioBackend> backend = make_pulse_audio_backend();
};

// One player into a sink that plays into both the output and the microphone's sink at once (a
// combine sink): the two copies of each click are the same moment by construction, so where
// they land says how the capture places the two sources, free of two players' own estimates.
// Each source is read from its own buffer on the recording's timeline, both at one frequency.
std::vector<double> mono_onsets(const std::vector<float>& interleaved, std::size_t channels, double rate) {
  std::vector<float> mono(interleaved.size() / channels);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    mono[i] = sum / static_cast<float>(channels);
  }
  return capture_test::click_onsets(mono, rate, kMicHz);
}

// The player starts before the recording, or after it while the system audio's stream may still
// be coming up: the case where a source placed by its first delivery would be late for good.
class OnePlayerScene : public ::testing::TestWithParam<bool> {};

TEST_P(OnePlayerScene, BothCopiesOfEveryClickLandTogetherWherePlayed) {
  const bool player_first = GetParam();
  capture_test::LoadedModule both("module-combine-sink sink_name=both slaves=speaker,micfeed");
  auto backend = make_pulse_audio_backend();
  std::unique_ptr<ClickPlayer> player;
  std::vector<SteadyClock::time_point> schedule;
  auto play = [&] {
    schedule = capture_test::click_schedule(SteadyClock::now() + 200ms, 9);
    player = std::make_unique<ClickPlayer>("both", kMicHz, schedule);
  };
  if (player_first) {
    play();
    std::this_thread::sleep_for(1500ms);
  }
  auto handle = start_capture(*backend);
  ASSERT_TRUE(handle.has_value());
  if (!player_first) {
    std::this_thread::sleep_for(500ms);
    play();
  }
  // Up to the eighth click and a little after; the ninth, due later, is not judged.
  std::this_thread::sleep_until(schedule[7] + 1500ms);
  const auto origin = handle->started;
  const double recorded = std::chrono::duration<double>(SteadyClock::now() - origin).count();
  const CapturedAudio audio = finish_capture(std::move(*handle));
  player->stop();

  const auto& played = player->played();
  const auto mic = capture_test::place_clicks(
      played, origin, recorded, mono_onsets(audio.mic_samples, audio.mic_channels, audio.mic_rate));
  const auto sys =
      capture_test::place_clicks(played, origin, recorded, mono_onsets(audio.sys_samples, 1, 48000));
  std::printf("figure: one player, %s: microphone %.0f ms from where played (median), system %.0f ms\n",
              player_first ? "playing before the start" : "starting after it", mic.median_error * 1000,
              sys.median_error * 1000);
  std::size_t judged = 0;
  for (std::size_t k = 0; k < played.size(); ++k) {
    auto ms = [](const std::optional<double>& e) { return e ? std::to_string(std::lround(*e * 1000)) : "-"; };
    std::printf("  click %zu: microphone %s ms, system %s ms\n", k, ms(mic.error[k]).c_str(),
                ms(sys.error[k]).c_str());
    if (!played[k]) continue;
    const double at = std::chrono::duration<double>(*played[k] - origin).count();
    if (at < 0.3 || at > recorded - 0.3) continue;
    ++judged;
    SCOPED_TRACE("click at " + std::to_string(at) + " s");
    ASSERT_TRUE(mic.error[k] && sys.error[k]) << "a copy is missing";
    EXPECT_LE(std::fabs(*mic.error[k]), 0.1);
    EXPECT_LE(std::fabs(*sys.error[k]), 0.1);
    EXPECT_LE(std::fabs(*mic.error[k] - *sys.error[k]), 0.02);
  }
  std::fflush(stdout);
  EXPECT_GE(judged, 6u);
}

INSTANTIATE_TEST_SUITE_P(Start, OnePlayerScene, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PlayerFirst" : "RecordingFirst"; });

// The long run: both players already playing when the recording starts.
TEST_F(ClickScene, ClicksPlayedFromBeforeTheStartLandTogetherForAMinute) {
  const auto schedule = capture_test::click_schedule(SteadyClock::now() + 1s, 40);
  ClickPlayer system("speaker", kSystemHz, schedule), mic("micfeed", kMicHz, schedule);
  std::this_thread::sleep_for(1500ms);
  const auto take = record(*backend, [](Recording&) { std::this_thread::sleep_for(62s); });
  ASSERT_TRUE(take);
  system.stop();
  mic.stop();
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, mic, system);
}

TEST_F(ClickScene, ClicksPlayedFromAfterTheStartLandTogether) {
  std::unique_ptr<ClickPlayer> system, mic;
  const auto take = record(*backend, [&](Recording&) {
    std::this_thread::sleep_for(500ms);
    const auto schedule = capture_test::click_schedule(SteadyClock::now() + 200ms, 8);
    system = std::make_unique<ClickPlayer>("speaker", kSystemHz, schedule);
    mic = std::make_unique<ClickPlayer>("micfeed", kMicHz, schedule);
    std::this_thread::sleep_for(12s);
  });
  ASSERT_TRUE(take);
  system->stop();
  mic->stop();
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, *mic, *system);
}

// The output the computer plays to changes mid-recording; the clicks go to both outputs, so
// they are there to be heard before and after the switch.
TEST_F(ClickScene, DefaultOutputSwitchKeepsTheClicksInPlace) {
  capture_test::LoadedModule other("module-null-sink sink_name=speaker2 rate=48000 channels=2");
  const auto schedule = capture_test::click_schedule(SteadyClock::now() + 1s, 10);
  ClickPlayer system("speaker", kSystemHz, schedule), system2("speaker2", kSystemHz, schedule),
      mic("micfeed", kMicHz, schedule);
  std::this_thread::sleep_for(1500ms);
  double switched_at = 0;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(6s);
    switched_at = rec.status().seconds;
    run("pactl set-default-sink speaker2");
    std::this_thread::sleep_for(8s);
  });
  ASSERT_TRUE(take);
  system.stop();
  system2.stop();
  mic.stop();
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, mic, system, 0, switched_at - 0.2);
  expect_on_one_timeline(*take, mic, system2, switched_at + 1.5);
}

// Runs alone: the server is killed and started again mid-recording; players start again too.
TEST(ClickSceneRestart, ClicksAfterTheServerCameBackLandInPlace) {
  auto backend = make_pulse_audio_backend();
  auto schedule = capture_test::click_schedule(SteadyClock::now() + 1s, 10);
  auto system = std::make_unique<ClickPlayer>("speaker", kSystemHz, schedule);
  auto mic = std::make_unique<ClickPlayer>("micfeed", kMicHz, schedule);
  std::this_thread::sleep_for(1500ms);
  std::unique_ptr<ClickPlayer> system_after, mic_after;
  double back_at = 0;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(5s);
    system->stop();
    mic->stop();
    capture_test::restart_server();
    back_at = rec.status().seconds;
    const auto after = capture_test::click_schedule(SteadyClock::now() + 500ms, 6);
    system_after = std::make_unique<ClickPlayer>("speaker", kSystemHz, after);
    mic_after = std::make_unique<ClickPlayer>("micfeed", kMicHz, after);
    std::this_thread::sleep_for(9s);
  });
  ASSERT_TRUE(take);
  system_after->stop();
  mic_after->stop();
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, *mic, *system, 0, back_at - 1);
  expect_on_one_timeline(*take, *mic_after, *system_after, back_at + 1.5);
}

// A microphone that appears 5 s into the recording (plugged in, or a Bluetooth headset done
// pairing): attached within 1.5 s, its clicks in place from then on. On PulseAudio the
// harness's microphone is taken away first; with_pipewire.sh --no-mic starts without one.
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
  const auto schedule = capture_test::click_schedule(SteadyClock::now() + 1s, 12);
  ClickPlayer system("speaker", kSystemHz, schedule);
  std::unique_ptr<ClickPlayer> mic;
  std::this_thread::sleep_for(1500ms);
  double attached_after = -1, added_at = 0;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rec.status().mic.state, SourceState::kNone);
    std::this_thread::sleep_for(4700ms);
    add_microphone();
    added_at = rec.status().seconds;
    mic = std::make_unique<ClickPlayer>("micfeed", kMicHz, schedule);
    const auto added = SteadyClock::now();
    while (SteadyClock::now() - added < 3s) {
      if (rec.status().mic.state == SourceState::kOk) {
        attached_after = std::chrono::duration<double>(SteadyClock::now() - added).count();
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(12s);
  });
  ASSERT_TRUE(take);
  system.stop();
  mic->stop();
  if (loopback > 0) capture_test::end_process(loopback);
  std::printf("figure: microphone shown attached %.0f ms after it appeared\n", attached_after * 1000);
  EXPECT_GE(attached_after, 0) << "the microphone never showed as attached";
  EXPECT_LE(attached_after, 1.5);
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, *mic, system, added_at + 1.5);
}

// The server stops for 3 s (as a busy or swapping machine's would): the questions the capture
// asks it go unanswered, which must not cut a working stream.
TEST_F(ClickScene, ServerStalledForThreeSecondsCutsNoStream) {
  const auto schedule = capture_test::click_schedule(SteadyClock::now() + 1s, 14);
  ClickPlayer system("speaker", kSystemHz, schedule), mic("micfeed", kMicHz, schedule);
  std::this_thread::sleep_for(1500ms);
  capture_test::StderrCapture err;
  double resumed_at = 0;
  const auto take = record(*backend, [&](Recording& rec) {
    std::this_thread::sleep_for(7s);
    const pid_t server = capture_test::daemon_pid();
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    std::this_thread::sleep_for(3s);
    kill(server, SIGCONT);
    resumed_at = rec.status().seconds;
    std::this_thread::sleep_for(8s);
  });
  ASSERT_TRUE(take);
  system.stop();
  mic.stop();
  for (const auto& line : err.lines()) ADD_FAILURE() << "the capture reported: " << line;
  EXPECT_NEAR(take->wav_seconds, take->recorded, 0.3);
  expect_on_one_timeline(*take, mic, system, 0, resumed_at - 3.5);
  expect_on_one_timeline(*take, mic, system, resumed_at + 1.5);
}

}  // namespace
}  // namespace talko
