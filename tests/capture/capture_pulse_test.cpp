// The capture session on a real PulseAudio daemon (started by with_pulse.sh): what the
// microphone hears and what the computer plays must come back as the same tones, and faults of
// the sound server must neither crash nor hang a recording.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <thread>

#include "lib/commands.hpp"
#include "platform/linux/pulse/pulse_audio_backend.hpp"
#include "platform/linux/pulse/pulse_mic_probe.hpp"
#include "pulse_test_support.hpp"
#include "recording/capture_session.hpp"
#include "recording/microphone_capture.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using capture_test::LoadedModule;
using capture_test::measure_tone;
using capture_test::run;
using capture_test::StderrCapture;
using capture_test::TonePlayer;
using capture_test::wait_for_first_blocks;

// The server needs a moment before a freshly started player's sound reaches the sinks.
constexpr auto kSettle = 1s;
constexpr auto kRecord = 2s;

void expect_tone(std::span<const float> samples, std::size_t channels, std::size_t channel, double rate,
                 double hz, double amplitude, const char* what) {
  const auto m = measure_tone(samples, channels, channel, rate);
  SCOPED_TRACE(what);
  // At least a second of tone in a two-second recording.
  EXPECT_GE(m.tone_windows, 10u);
  EXPECT_NEAR(m.hz, hz, hz * 0.02);
  EXPECT_NEAR(m.rms, amplitude / std::sqrt(2.0), amplitude / std::sqrt(2.0) * 0.06);
}

class PulseCapture : public ::testing::Test {
 protected:
  void TearDown() override { run("pactl set-default-source virtmic"); }

  std::unique_ptr<AudioBackend> backend = make_pulse_audio_backend();
};

TEST_F(PulseCapture, RecordsTheMicrophoneAndWhatTheComputerPlays) {
  // The speaker plays 440 Hz on the left only: folded to mono that is half the level, so a fold
  // that forgets to divide, or keeps one channel, shows.
  TonePlayer speaker("speaker", 44100, {{440, 0.4}, {440, 0.0}});
  TonePlayer mic("micfeed", 48000, {{1000, 0.5}});
  std::this_thread::sleep_for(kSettle);

  auto handle = start_capture(*backend);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->mic_rate, 48000u);
  EXPECT_EQ(handle->mic_channels, 1u);
  wait_for_first_blocks({handle->mic_buf.get(), handle->sys_buf.get()});
  std::this_thread::sleep_for(kRecord);
  const CapturedAudio audio = finish_capture(std::move(*handle));

  EXPECT_EQ(audio.mic_rate, 48000u);
  EXPECT_EQ(audio.mic_channels, 1u);
  expect_tone(audio.mic_samples, 1, 0, 48000, 1000, 0.5, "microphone");
  expect_tone(audio.sys_samples, 1, 0, OUTPUT_RATE, 440, 0.2, "system audio");
}

TEST_F(PulseCapture, StereoMicrophoneAt44100IsKeptInterleavedAtItsOwnRate) {
  LoadedModule feed("module-null-sink sink_name=feed44 rate=44100 channels=2 format=float32le");
  LoadedModule mic("module-remap-source master=feed44.monitor source_name=mic44");
  run("pactl set-default-source mic44");
  TonePlayer tone("feed44", 44100, {{500, 0.3}, {1500, 0.6}});
  std::this_thread::sleep_for(kSettle);

  auto handle = start_capture(*backend);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->mic_rate, 44100u);
  EXPECT_EQ(handle->mic_channels, 2u);
  wait_for_first_blocks({handle->mic_buf.get()});
  std::this_thread::sleep_for(kRecord);
  const CapturedAudio audio = finish_capture(std::move(*handle));

  ASSERT_EQ(audio.mic_channels, 2u);
  EXPECT_EQ(audio.mic_samples.size() % 2, 0u);
  expect_tone(audio.mic_samples, 2, 0, 44100, 500, 0.3, "left");
  expect_tone(audio.mic_samples, 2, 1, 44100, 1500, 0.6, "right");
}

// Mic arrays have more channels than libpulse has a default layout for; the channels are kept
// by position, as the device delivers them.
TEST_F(PulseCapture, TwelveChannelMicrophoneKeepsItsChannelsInOrder) {
  LoadedModule feed("module-null-sink sink_name=feed12 rate=48000 channels=12 format=float32le");
  LoadedModule mic("module-remap-source master=feed12.monitor source_name=mic12");
  run("pactl set-default-source mic12");
  std::vector<capture_test::ToneChannel> channels(12, {0, 0});
  channels[0] = {500, 0.3};
  channels[11] = {1500, 0.6};
  TonePlayer tone("feed12", 48000, channels);
  std::this_thread::sleep_for(kSettle);

  auto handle = start_capture(*backend);
  ASSERT_TRUE(handle.has_value());
  ASSERT_EQ(handle->mic_channels, 12u);
  wait_for_first_blocks({handle->mic_buf.get()});
  std::this_thread::sleep_for(kRecord);
  const CapturedAudio audio = finish_capture(std::move(*handle));

  expect_tone(audio.mic_samples, 12, 0, 48000, 500, 0.3, "first channel");
  expect_tone(audio.mic_samples, 12, 11, 48000, 1500, 0.6, "last channel");
  EXPECT_EQ(measure_tone(audio.mic_samples, 12, 5, 48000).tone_windows, 0u) << "a silent channel got sound";
}

TEST_F(PulseCapture, NativeFormatWeCannotTakeIsRecordedAsFloat) {
  LoadedModule feed("module-null-sink sink_name=feed32 rate=48000 channels=1 format=s32le");
  LoadedModule mic("module-remap-source master=feed32.monitor source_name=mic32");
  run("pactl set-default-source mic32");
  TonePlayer tone("feed32", 48000, {{700, 0.5}});
  std::this_thread::sleep_for(kSettle);

  EXPECT_EQ(backend->select_mic().sample_format, SampleFormat::kUnsupported);
  EXPECT_EQ(select_mic(*backend).sample_format, SampleFormat::kFloat32);
  auto handle = start_capture(*backend);
  ASSERT_TRUE(handle.has_value());
  wait_for_first_blocks({handle->mic_buf.get()});
  std::this_thread::sleep_for(kRecord);
  const CapturedAudio audio = finish_capture(std::move(*handle));

  expect_tone(audio.mic_samples, 1, 0, 48000, 700, 0.5, "s32 microphone");
}

TEST_F(PulseCapture, NoOutputsMonitorIsAMicrophone) {
  // The speakers' monitor would put the computer's playback into the mix twice; another
  // output's monitor is what PipeWire makes the default source when there is no microphone.
  for (const char* monitor : {"speaker.monitor", "micfeed.monitor"}) {
    SCOPED_TRACE(monitor);
    run(std::string("pactl set-default-source ") + monitor);
    const MicSetup setup = select_mic(*backend);
    EXPECT_FALSE(setup.device.has_value());
    EXPECT_EQ(setup.sample_rate, 48000u);
    EXPECT_EQ(setup.channels, 1u);
  }
}

TEST_F(PulseCapture, StopRightAfterStart) {
  TonePlayer mic("micfeed", 48000, {{1000, 0.5}});
  StderrCapture err;
  for (int i = 0; i < 10; ++i) {
    auto handle = start_capture(*backend);
    ASSERT_TRUE(handle.has_value());
    const CapturedAudio audio = finish_capture(std::move(*handle));
    EXPECT_EQ(audio.mic_rate, 48000u);
    EXPECT_EQ(audio.mic_channels, 1u);
    // Valid and short; whatever arrived before the stop is kept.
    EXPECT_LT(audio.mic_samples.size(), 48000u);
    EXPECT_LT(audio.sys_samples.size(), 48000u);
  }
  EXPECT_EQ(err.text(), "");
}

// A sound server that stops answering must not hold up the window's thread for long, nor a stop
// at all: every wait on the server has a deadline and gives way to the recording's stop.
class StalledServer : public PulseCapture {
 protected:
  void stall() { ASSERT_EQ(kill(capture_test::daemon_pid(), SIGSTOP), 0); }
  void TearDown() override {
    kill(capture_test::daemon_pid(), SIGCONT);
    PulseCapture::TearDown();
  }
};

TEST_F(StalledServer, RunningRecordingStillStops) {
  TonePlayer mic("micfeed", 48000, {{1000, 0.5}});
  std::this_thread::sleep_for(kSettle);
  auto handle = start_capture(*backend);
  ASSERT_TRUE(handle.has_value());
  wait_for_first_blocks({handle->mic_buf.get()});
  std::this_thread::sleep_for(kRecord);
  stall();
  const auto t0 = std::chrono::steady_clock::now();
  const CapturedAudio audio = finish_capture(std::move(*handle));
  // The teardown does not wait for the server; this bound only tells a hang from a stop.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  expect_tone(audio.mic_samples, 1, 0, 48000, 1000, 0.5, "microphone before the stall");
}

TEST_F(StalledServer, StartGivesUpAndStopInterruptsTheOpening) {
  stall();
  const auto t0 = std::chrono::steady_clock::now();
  auto handle = start_capture(*backend);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(handle.has_value());
  // Choosing the microphone gave up at its deadline (seconds, not libpulse's half minute).
  EXPECT_LT(started - t0, 5s);
  EXPECT_EQ(handle->mic_rate, 48000u);
  std::this_thread::sleep_for(200ms);  // both threads are now waiting for the server
  StderrCapture err;
  const CapturedAudio audio = finish_capture(std::move(*handle));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(audio.mic_samples.empty());
  EXPECT_TRUE(audio.sys_samples.empty());
  EXPECT_EQ(err.text(), "") << "a stop is not a failed start";
}

// Runs alone, with a daemon of its own: the sound server dies in the middle of a recording and
// does not come back. Nothing arrives meanwhile (the reconnecting finds no server), and the
// stop ends the recording at once.
TEST(ServerKilled, RecordingKeepsWhatItHadAndStillStops) {
  TonePlayer speaker("speaker", 44100, {{440, 0.4}, {440, 0.4}});
  TonePlayer mic("micfeed", 48000, {{1000, 0.5}});
  std::this_thread::sleep_for(kSettle);
  auto backend = make_pulse_audio_backend();
  StderrCapture err;
  auto handle = start_capture(*backend);
  ASSERT_TRUE(handle.has_value());
  wait_for_first_blocks({handle->mic_buf.get(), handle->sys_buf.get()});
  std::this_thread::sleep_for(kRecord);
  ASSERT_EQ(kill(capture_test::daemon_pid(), SIGKILL), 0);
  std::this_thread::sleep_for(300ms);
  const std::size_t mic_size = handle->mic_buf->size(), sys_size = handle->sys_buf->size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handle->mic_buf->size(), mic_size);
  EXPECT_EQ(handle->sys_buf->size(), sys_size);
  const CapturedAudio audio = finish_capture(std::move(*handle));
  expect_tone(audio.mic_samples, 1, 0, 48000, 1000, 0.5, "microphone");
  expect_tone(audio.sys_samples, 1, 0, OUTPUT_RATE, 440, 0.4, "system audio");
  auto lines = err.lines();
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"mic stream error: Connection terminated",
                                             "system audio stream error: Connection terminated"}));
}

// Runs under with_pulse.sh --no-server. Both sources are shown missing at once, with their one
// line each, and wait for a server; nothing arrives, and the stop ends them at once.
TEST(NoSoundServer, RecordingWaitsForTheServerAndEndsEmpty) {
  auto backend = make_pulse_audio_backend();
  StderrCapture err;
  auto started = start_capture(*backend);
  ASSERT_TRUE(started.has_value());
  RecHandle handle = std::move(*started);
  EXPECT_EQ(handle.mic_rate, 48000u);
  EXPECT_EQ(handle.mic_channels, 1u);
  for (int i = 0; i < 200 && err.lines().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(handle.mic_monitor->status().state, SourceState::kNone);
  EXPECT_EQ(handle.sys_monitor->status().state, SourceState::kNone);
  std::this_thread::sleep_for(1s);  // several of the follower's tries
  EXPECT_FALSE(handle.threads[0].ended() || handle.threads[1].ended()) << "a source gave up waiting";
  const auto t0 = std::chrono::steady_clock::now();
  const CapturedAudio audio = finish_capture(std::move(handle));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(audio.mic_samples.empty());
  EXPECT_TRUE(audio.sys_samples.empty());
  auto lines = err.lines();
  std::ranges::sort(lines);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"mic stream error: Connection refused",
                                      "не удалось запустить захват системного звука (Connection refused)"}));
}

TEST(PulseMicProbe, SourceFormatBecomesTheMicSetup) {
  struct Case {
    pa_sample_spec sample_spec;
    MicSetup expected;
  };
  const Case cases[] = {
      {{PA_SAMPLE_FLOAT32NE, 48000, 1}, {"src", 48000, 1, SampleFormat::kFloat32}},
      {{PA_SAMPLE_S16NE, 44100, 2}, {"src", 44100, 2, SampleFormat::kSigned16}},
      {{PA_SAMPLE_S24LE, 96000, 4}, {"src", 96000, 4, SampleFormat::kUnsupported}},
      {{PA_SAMPLE_U8, 8000, 1}, {"src", 8000, 1, SampleFormat::kUnsupported}},
      {{PA_SAMPLE_S16BE, 16000, 1}, {"src", 16000, 1, SampleFormat::kUnsupported}},
      {{PA_SAMPLE_S16NE, 0, 2}, {"src", 48000, 1, SampleFormat::kFloat32}},  // unreadable: the fallback
  };
  for (const auto& c : cases) {
    const MicSetup got = pulse::mic_setup_for("src", c.sample_spec);
    SCOPED_TRACE(pa_sample_format_to_string(c.sample_spec.format));
    EXPECT_EQ(got.device, c.expected.device);
    EXPECT_EQ(got.sample_rate, c.expected.sample_rate);
    EXPECT_EQ(got.channels, c.expected.channels);
    EXPECT_EQ(got.sample_format, c.expected.sample_format);
  }
}

}  // namespace
}  // namespace talko
