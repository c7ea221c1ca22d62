// The mix made while recording, on a real PulseAudio daemon (started by with_pulse.sh): the
// file must be, byte for byte, what mix_to_wav builds from the very samples the recording
// captured, also when a source is lost halfway or the recording is stopped at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/linux/pulse/pulse_audio_backend.hpp"
#include "pulse_test_support.hpp"
#include "recording/capture_session.hpp"
#include "recording/mixdown.hpp"
#include "recording/recording_mixer.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using capture_test::LoadedModule;
using capture_test::run;
using capture_test::TonePlayer;

// A recording with a mixer whose tap keeps a copy of every sample it takes, so the batch mix of
// exactly those samples can be built afterwards.
struct TappedRecording {
  RecHandle handle;
  std::unique_ptr<RecordingMixer> mixer;
  std::vector<float> mic, sys;  // written by the mixer's thread, read after finish()

  explicit TappedRecording(AudioBackend& backend) {
    auto h = start_capture(backend);
    EXPECT_TRUE(h.has_value());
    handle = std::move(*h);
    auto m =
        RecordingMixer::start(handle.mic_buf, handle.sys_buf, handle.mic_rate, handle.mic_channels,
                              STOP_POLL_INTERVAL, [this](RecordingMixer::Source s, std::span<const float> b) {
                                auto& to = s == RecordingMixer::Source::kMic ? mic : sys;
                                to.insert(to.end(), b.begin(), b.end());
                              });
    EXPECT_TRUE(m.has_value());
    mixer = std::move(*m);
  }

  void wait_for_first_blocks(bool need_mic, bool need_sys) {
    for (int i = 0; i < 400; ++i) {
      const auto s = mixer->stats();
      if ((!need_mic || s.mic_taken > 0) && (!need_sys || s.sys_taken > 0)) return;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Stops as stop_record does; answers the streamed file and the batch mix of the same samples.
  std::pair<std::expected<Wav, RecordingError>, std::expected<std::vector<std::uint8_t>, RecordingError>>
  stop() {
    const std::uint32_t rate = handle.mic_rate;
    const std::uint16_t channels = handle.mic_channels;
    CapturedAudio rest = finish_capture(std::move(handle));
    auto streamed = mixer->finish(std::move(rest));
    auto batch = mix_to_wav(CapturedAudio{mic, rate, channels, sys});
    return {std::move(streamed), std::move(batch)};
  }
};

double rms_of_wav(std::span<const std::uint8_t> wav) {
  double sum = 0;
  const std::size_t n = (wav.size() - 44) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8);
    sum += static_cast<double>(s) * s;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) / 32767.0 : 0;
}

class StreamingCapture : public ::testing::Test {
 protected:
  void TearDown() override { run("pactl set-default-source virtmic"); }
  std::unique_ptr<AudioBackend> backend = make_pulse_audio_backend();
};

TEST_F(StreamingCapture, StereoMicrophoneAt44100AndSystemAudioMixToTheBatchFile) {
  LoadedModule feed("module-null-sink sink_name=feed44 rate=44100 channels=2 format=float32le");
  LoadedModule mic("module-remap-source master=feed44.monitor source_name=mic44");
  run("pactl set-default-source mic44");
  TonePlayer tone("feed44", 44100, {{500, 0.3}, {1500, 0.3}});
  TonePlayer speaker("speaker", 44100, {{440, 0.3}, {440, 0.3}});
  std::this_thread::sleep_for(1s);

  const auto asked = std::chrono::steady_clock::now();
  TappedRecording rec(*backend);
  ASSERT_EQ(rec.handle.mic_rate, 44100u);
  ASSERT_EQ(rec.handle.mic_channels, 2u);
  rec.wait_for_first_blocks(true, true);
  // Until the later source's first block the mix holds what the other delivered (a null sink's
  // monitor can take a second or two to begin); from then on, no more than about a round.
  const double both_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  // While it runs, the mixer takes what arrives, at the pace it arrives: over two seconds the
  // microphone's count grows by two seconds of frames (give or take a round of 100 ms, and
  // what a loaded machine delays the rounds by).
  const auto t0 = std::chrono::steady_clock::now();
  const std::size_t mic0 = rec.mixer->stats().mic_taken;
  std::this_thread::sleep_for(2s);
  const std::size_t mic1 = rec.mixer->stats().mic_taken;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NEAR(static_cast<double>(mic1 - mic0) / (2 * 44100.0), seconds, 0.5);
  EXPECT_LT(static_cast<double>(rec.mixer->stats().held_samples_peak), (both_after + 0.3) * 2 * 44100)
      << "the mixer kept far more than a round once both sources delivered (both after " << both_after
      << " s)";

  auto [streamed, batch] = rec.stop();
  ASSERT_TRUE(batch.has_value()) << batch.error();
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  EXPECT_TRUE(std::ranges::equal(streamed->bytes(), *batch));
  EXPECT_GT(streamed->bytes().size(), 44u + 2 * 48000 * 2);
  EXPECT_GT(rms_of_wav(streamed->bytes()), 0.1) << "the mix is silent";
}

TEST_F(StreamingCapture, MicrophoneSwitchedHalfwayStillMixesToTheBatchFile) {
  LoadedModule feed("module-null-sink sink_name=feed2 rate=48000 channels=1");
  LoadedModule mic("module-remap-source master=feed2.monitor source_name=mic2");
  run("pactl set-default-source mic2");
  TonePlayer mic_tone("feed2", 48000, {{1000, 0.5}});
  TonePlayer speaker("speaker", 44100, {{440, 0.4}, {440, 0.4}});
  struct RestoreDefault {
    ~RestoreDefault() { run("pactl set-default-source virtmic"); }
  } restore;
  std::this_thread::sleep_for(1s);

  TappedRecording rec(*backend);
  rec.wait_for_first_blocks(true, true);
  std::this_thread::sleep_for(1s);
  mic.unload();
  std::this_thread::sleep_for(1500ms);
  auto [streamed, batch] = rec.stop();
  ASSERT_TRUE(batch.has_value()) << batch.error();
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  EXPECT_TRUE(std::ranges::equal(streamed->bytes(), *batch));
  // The microphone went on on the other device, the gap as silence: both last the recording.
  EXPECT_NEAR(static_cast<double>(rec.mic.size()), static_cast<double>(rec.sys.size()), 0.3 * 48000);
  EXPECT_EQ(streamed->bytes().size(), 44 + 2 * std::max(rec.sys.size(), rec.mic.size()));
}

TEST_F(StreamingCapture, StopRightAfterStartIsTooShort) {
  TonePlayer mic("micfeed", 48000, {{1000, 0.5}});
  for (int i = 0; i < 5; ++i) {
    TappedRecording rec(*backend);
    auto [streamed, batch] = rec.stop();
    ASSERT_FALSE(batch.has_value());
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error(), RecordingError::kTooShort);
  }
}

}  // namespace
}  // namespace talko
