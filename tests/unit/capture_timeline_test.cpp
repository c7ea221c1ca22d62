// A recording's two sources on the timeline, with a fake sound server and a hand-moved clock:
// where nothing happened the samples (and so the mix) are exactly what was delivered; a device
// switch, a late start and a lost source become silence of exactly the missing length.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/recording_helpers.hpp"
#include "recording/capture_session.hpp"
#include "recording/mixdown.hpp"
#include "recording/timed_source.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioBackend;

using testing::eventually;

// Delivers 10 ms rounds: a stereo s16 microphone at 44100 Hz and stereo system audio, each
// sample a distinct value, so a dropped, doubled or shifted frame shows.
class Timeline : public ::testing::Test {
 protected:
  static constexpr std::size_t kMicFrames = 441;
  static constexpr std::size_t kSysFrames = 480;

  RecHandle start() {
    audio.mic_setup = {std::string("usb-mic"), 44100, 2, SampleFormat::kSigned16};
    auto handle = start_capture(audio);
    EXPECT_TRUE(handle.has_value());
    EXPECT_TRUE(audio.both_streams_open());
    return std::move(*handle);
  }

  void round(bool mic, bool sys) {
    audio.fake_clock.advance(10ms);
    if (mic) {
      std::vector<std::int16_t> block(kMicFrames * 2);
      for (auto& s : block) s = static_cast<std::int16_t>(++mic_serial_ % 30000);
      std::vector<std::byte> bytes(block.size() * 2);
      std::memcpy(bytes.data(), block.data(), bytes.size());
      ASSERT_TRUE(audio.push_mic(bytes));
      for (auto s : block) mic_expected.push_back(static_cast<float>(s) / 32768.0f);
    }
    if (sys) {
      std::vector<float> block(kSysFrames * 2);
      for (std::size_t i = 0; i < kSysFrames; ++i) {
        block[2 * i] = static_cast<float>(++sys_serial_ % 1000) / 1000.0f;
        block[2 * i + 1] = 0.5f;
        sys_expected.push_back((block[2 * i] + 0.5f) / 2.0f);
      }
      ASSERT_TRUE(audio.push_system(block, 2));
    }
  }

  void expect_silence(std::vector<float>& expected, std::size_t samples) {
    expected.resize(expected.size() + samples);
  }

  FakeAudioBackend audio;
  std::vector<float> mic_expected, sys_expected;

 private:
  int mic_serial_ = 0;
  int sys_serial_ = 0;
};

TEST_F(Timeline, WithoutEventsTheSamplesAndTheMixAreExactlyWhatWasDelivered) {
  RecHandle handle = start();
  for (int i = 0; i < 100; ++i) round(true, true);
  const CapturedAudio out = finish_capture(std::move(handle));

  EXPECT_EQ(out.mic_samples, mic_expected);
  EXPECT_EQ(out.sys_samples, sys_expected);
  const auto mixed = mix_to_wav(out);
  const auto reference = mix_to_wav(CapturedAudio{mic_expected, 44100, 2, sys_expected});
  ASSERT_TRUE(mixed.has_value() && reference.has_value());
  EXPECT_TRUE(*mixed == *reference) << "the mix of an event-free recording changed";
}

TEST_F(Timeline, SwitchedDeviceLeavesSilenceOfTheGapAndTheRestExact) {
  RecHandle handle = start();
  for (int i = 0; i < 50; ++i) round(true, true);
  ASSERT_TRUE(audio.event({CaptureSource::kMicrophone, SourceEventKind::kSwitched, "headset"}));
  for (int i = 0; i < 30; ++i) round(false, true);  // 300 ms until the new device delivers
  expect_silence(mic_expected, 30 * kMicFrames * 2);
  for (int i = 0; i < 20; ++i) round(true, true);
  const CapturedAudio out = finish_capture(std::move(handle));

  EXPECT_EQ(out.mic_samples, mic_expected);
  EXPECT_EQ(out.sys_samples, sys_expected);
  // One second of both, so they stay aligned; the mix is the mix of exactly these samples.
  EXPECT_EQ(out.mic_samples.size(), 44100u * 2);
  EXPECT_EQ(out.sys_samples.size(), 48000u);
  const auto mixed = mix_to_wav(out);
  const auto reference = mix_to_wav(CapturedAudio{mic_expected, 44100, 2, sys_expected});
  ASSERT_TRUE(mixed.has_value() && reference.has_value());
  EXPECT_TRUE(*mixed == *reference);
}

TEST_F(Timeline, LateStartAndLostSourceAreSilenceUpToTheStop) {
  RecHandle handle = start();
  for (int i = 0; i < 30; ++i) round(true, false);  // system audio starts 300 ms late
  expect_silence(sys_expected, 30 * kSysFrames);
  for (int i = 0; i < 20; ++i) round(true, true);
  ASSERT_TRUE(audio.event({CaptureSource::kMicrophone, SourceEventKind::kLost, "Entity killed"}));
  for (int i = 0; i < 50; ++i) round(false, true);  // no microphone for the rest
  expect_silence(mic_expected, 50 * kMicFrames * 2);
  const CapturedAudio out = finish_capture(std::move(handle));

  EXPECT_EQ(out.mic_samples, mic_expected);
  EXPECT_EQ(out.sys_samples, sys_expected);
  EXPECT_EQ(out.mic_samples.size(), 44100u * 2);
  EXPECT_EQ(out.sys_samples.size(), 48000u);
}

TEST_F(Timeline, OpenSourcesThatDeliveredNothingAreSilenceOfTheRecordingsLength) {
  RecHandle handle = start();
  audio.fake_clock.advance(500ms);
  const CapturedAudio out = finish_capture(std::move(handle));
  EXPECT_EQ(out.mic_samples, std::vector<float>(44100, 0.0f));  // half a second, two channels
  EXPECT_EQ(out.sys_samples, std::vector<float>(24000, 0.0f));
}

// No microphone at the start: its buffer stays empty while none comes, and one that comes later
// is placed at its capture time after silence from the start, beside exact system audio.
TEST(LateMicrophone, NoneStaysEmptyAndOneThatComesIsSilenceUpToItsFirstBlock) {
  for (const bool comes : {false, true}) {
    SCOPED_TRACE(comes ? "comes after 300 ms" : "never comes");
    FakeAudioBackend audio;
    audio.mic_setup = {std::nullopt, 44100, 2, SampleFormat::kSigned16};
    auto handle = start_capture(audio);
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(audio.both_streams_open());
    const std::vector<float> sys(960, 0.25f);  // 10 ms of stereo
    for (int i = 0; i < 30; ++i) {
      audio.fake_clock.advance(10ms);
      ASSERT_TRUE(audio.push_system(sys, 2));
    }
    std::vector<float> mic_expected;
    if (comes) {
      ::testing::internal::CaptureStderr();
      ASSERT_TRUE(audio.event({CaptureSource::kMicrophone, SourceEventKind::kSwitched, "headset"}));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mic switched to headset\n");
      // Captured from 300 ms on, delivered 40 ms later in one lump.
      const auto captured = audio.fake_clock.now();
      audio.fake_clock.advance(40ms);
      const std::vector<float> block(4 * 480, 0.5f);  // the stream's own format: 48 kHz mono float
      ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(block)), captured));
      ASSERT_TRUE(audio.push_system(std::vector<float>(4 * 960, 0.25f), 2));
      mic_expected.assign(300 * 48, 0.0f);
      mic_expected.insert(mic_expected.end(), block.begin(), block.end());
    }
    const CapturedAudio out = finish_capture(std::move(*handle));
    EXPECT_EQ(out.mic_rate, 48000u);
    EXPECT_EQ(out.mic_channels, 1u);
    EXPECT_EQ(out.mic_samples, mic_expected);
    EXPECT_EQ(out.sys_samples, std::vector<float>((comes ? 340 : 300) * 48, 0.25f));
  }
}

// Nothing to record at the start (no sound server yet): the source shows as missing at once,
// holds nothing while nothing comes, and what comes later is placed at its capture time after
// silence from the start; the other source is untouched.
TEST_F(Timeline, SystemAudioMissingAtTheStartIsPlacedWhereItCame) {
  for (const bool comes : {false, true}) {
    SCOPED_TRACE(comes ? "comes after 300 ms" : "never comes");
    mic_expected.clear();
    sys_expected.clear();
    RecHandle handle = start();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(audio.event({CaptureSource::kSystemAudio, SourceEventKind::kMissing, "Connection refused"}));
    EXPECT_EQ(handle.sys_monitor->status().state, SourceState::kNone);
    for (int i = 0; i < 30; ++i) round(true, false);
    std::string lines = "не удалось запустить захват системного звука (Connection refused)\n";
    if (comes) {
      ASSERT_TRUE(audio.event({CaptureSource::kSystemAudio, SourceEventKind::kSwitched, "speaker.monitor"}));
      lines += "system audio switched to speaker.monitor\n";
      EXPECT_EQ(handle.sys_monitor->status().state, SourceState::kOk);
      expect_silence(sys_expected, 30 * kSysFrames);
      for (int i = 0; i < 20; ++i) round(true, true);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), lines);
    const CapturedAudio out = finish_capture(std::move(handle));
    EXPECT_EQ(out.mic_samples, mic_expected);
    EXPECT_EQ(out.sys_samples, sys_expected);
    EXPECT_EQ(out.sys_samples.size(), comes ? 24000u : 0u);
  }
}

TEST(SourceEventLine, OneLinePerEvent) {
  struct Case {
    SourceEvent event;
    const char* line;
  };
  const Case cases[] = {
      {{CaptureSource::kMicrophone, SourceEventKind::kLost, "Entity killed"},
       "mic stream error: Entity killed"},
      {{CaptureSource::kSystemAudio, SourceEventKind::kLost, "Connection terminated"},
       "system audio stream error: Connection terminated"},
      {{CaptureSource::kMicrophone, SourceEventKind::kSwitched, "mic2"}, "mic switched to mic2"},
      {{CaptureSource::kSystemAudio, SourceEventKind::kReconnected, "speaker.monitor"},
       "system audio reconnected to speaker.monitor"},
      {{CaptureSource::kMicrophone, SourceEventKind::kMissing, "Connection refused"},
       "mic stream error: Connection refused"},
      {{CaptureSource::kSystemAudio, SourceEventKind::kMissing, "Connection refused"},
       "не удалось запустить захват системного звука (Connection refused)"},
  };
  for (const Case& c : cases) EXPECT_EQ(source_event_line(c.event), c.line);
}

}  // namespace
}  // namespace talko
