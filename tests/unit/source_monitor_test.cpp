// The live level and state of a source, on a clock the test moves: levels in dBFS over the last
// 100 ms, silence of a microphone after five quiet seconds, devices lost and attached again, and
// the same through the real capture handlers of a recording on the fake sound server.
#include "recording/source_monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "support/eventually.hpp"
#include "recording/recording.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioBackend;
using testing::FakeClock;
using testing::eventually;

constexpr float kQuiet = 1e-4f;  // -80 dBFS: room noise of nothing, below the silence threshold
constexpr float kSpeech = 0.1f;  // -20 dBFS

TEST(SourceMonitor, LevelIsThePeakInDbfsWithinFloorAndCeiling) {
  struct Case {
    float peak;
    double dbfs;
  };
  const Case cases[] = {
      {1.0f, 0.0},
      {0.5f, -6.0206},
      {0.1f, -20.0},
      {3.16227766e-4f, -70.0},
      {1e-6f, -100.0},  // -120 dBFS reads as the floor
      {0.0f, -100.0},
      {2.0f, 6.0206},  // a float source may go past full scale
      {std::numeric_limits<float>::infinity(), 20.0},
      {std::numeric_limits<float>::quiet_NaN(), -100.0},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    SourceMonitor m(clock, SourceMonitor::Quiet::kIsAWarning);
    m.on_block(c.peak);
    clock.advance(20ms);
    EXPECT_NEAR(m.status().level_dbfs, c.dbfs, 1e-3) << c.peak;
  }
}

TEST(SourceMonitor, LevelCoversOnlyTheLast100Milliseconds) {
  FakeClock clock;
  SourceMonitor m(clock, SourceMonitor::Quiet::kIsNormal);
  EXPECT_EQ(m.status().level_dbfs, kLevelFloorDbfs) << "nothing arrived yet";
  m.on_block(0.5f);  // a loud block, then quieter ones every 20 ms
  for (int i = 0; i < 4; ++i) {
    clock.advance(20ms);
    m.on_block(0.1f);
  }
  EXPECT_NEAR(m.status().level_dbfs, -6.02, 0.01) << "the loudest block of the window";
  clock.advance(30ms);  // the loud block is now 110 ms old
  EXPECT_NEAR(m.status().level_dbfs, -20.0, 0.01);
  clock.advance(100ms);  // nothing arrived for 100 ms: a stalled source shows no level
  EXPECT_EQ(m.status().level_dbfs, kLevelFloorDbfs);
  // Two blocks in one 10 ms slice keep the larger; a late small one does not overwrite it.
  m.on_block(0.25f);
  m.on_block(0.01f);
  EXPECT_NEAR(m.status().level_dbfs, -12.04, 0.01);
}

// A script of what happens to a source, and the state the page must see after each step.
struct Step {
  enum Event { kQuietBlocks, kLoudBlock, kNothing, kLost, kAttached, kNone } event;
  std::chrono::milliseconds lasting;  // blocks every 20 ms (or silence) for this long
  SourceState expected;
};

void play(SourceMonitor& m, FakeClock& clock, const std::vector<Step>& script) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    const Step& s = script[i];
    switch (s.event) {
      case Step::kLost:
        m.mark_lost();
        break;
      case Step::kAttached:
        m.mark_attached();
        break;
      case Step::kNone:
        m.mark_none();
        break;
      case Step::kLoudBlock:
        m.on_block(kSpeech);
        break;
      default:
        break;
    }
    for (auto t = 0ms; t < s.lasting; t += 20ms) {
      clock.advance(20ms);
      if (s.event == Step::kQuietBlocks) m.on_block(kQuiet);
    }
    EXPECT_EQ(source_state_name(m.status().state), source_state_name(s.expected)) << "after step " << i;
  }
}

TEST(SourceMonitor, MicrophoneStates) {
  FakeClock clock;
  SourceMonitor mic(clock, SourceMonitor::Quiet::kIsAWarning);
  play(mic, clock,
       {
           {Step::kLoudBlock, 0ms, SourceState::kOk},
           {Step::kQuietBlocks, 4980ms, SourceState::kOk},  // just under five quiet seconds
           {Step::kQuietBlocks, 20ms, SourceState::kSilent},
           {Step::kQuietBlocks, 10s, SourceState::kSilent},
           {Step::kLoudBlock, 0ms, SourceState::kOk},  // someone speaks: recovered at once
           {Step::kLost, 0ms, SourceState::kLost},
           {Step::kNothing, 10s, SourceState::kLost},  // lost outranks silent and stays
           {Step::kAttached, 0ms, SourceState::kOk},
           {Step::kNothing, 4980ms, SourceState::kOk},  // a new device gets its own five seconds
           {Step::kNothing, 20ms, SourceState::kSilent},
           {Step::kLost, 0ms, SourceState::kLost},
           {Step::kQuietBlocks, 20ms, SourceState::kOk},  // blocks again: the device is back
           {Step::kNone, 0ms, SourceState::kNone},
           {Step::kNothing, 10s, SourceState::kNone},
       });
}

TEST(SourceMonitor, MicrophoneThatNeverDeliversTurnsSilent) {
  FakeClock clock;
  SourceMonitor mic(clock, SourceMonitor::Quiet::kIsAWarning);
  play(mic, clock,
       {{Step::kNothing, 4980ms, SourceState::kOk}, {Step::kNothing, 20ms, SourceState::kSilent}});
}

TEST(SourceMonitor, QuietSystemAudioIsNormal) {
  FakeClock clock;
  SourceMonitor system(clock, SourceMonitor::Quiet::kIsNormal);
  play(system, clock,
       {
           {Step::kQuietBlocks, 60s, SourceState::kOk},
           {Step::kNothing, 60s, SourceState::kOk},
           {Step::kLost, 0ms, SourceState::kLost},
           {Step::kAttached, 0ms, SourceState::kOk},
           {Step::kNone, 0ms, SourceState::kNone},
       });
}

// The same through a recording on the fake sound server: the levels come from the real
// handlers as they convert and fold, the states from the capture threads and the error path.
class RecordingStatusTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (recording) (void)recording->finish();
  }

  void start() {
    auto started = Recording::start(audio, {.launch = CaptureThread::launch, .mix_interval = 5ms, .tap = {}});
    ASSERT_TRUE(started.has_value()) << started.error();
    recording = std::move(*started);
  }

  FakeAudioBackend audio;
  FakeClock& clock = audio.fake_clock;
  std::unique_ptr<Recording> recording;
};

TEST_F(RecordingStatusTest, LevelsComeFromTheConvertedAndFoldedSamples) {
  audio.mic_setup = {std::string("usb-mic"), 48000, 2, SampleFormat::kSigned16};
  start();
  ASSERT_TRUE(audio.both_streams_open());

  // A 16-bit microphone: the loudest sample, on either channel, decides (-16384 → 0.5).
  const std::vector<std::int16_t> mic = {100, -200, 3000, -16384, 0, 0};
  ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(mic))));
  // Stereo system audio is judged as the recording holds it, folded to mono:
  // (0.8 + 0.0) / 2 = 0.4, while (0.5 - 0.5) / 2 cancels.
  const std::vector<float> sys = {0.8f, 0.0f, 0.5f, -0.5f};
  ASSERT_TRUE(audio.push_system(sys, 2));
  clock.advance(30ms);
  RecordingStatus s = recording->status();
  EXPECT_NEAR(s.mic.level_dbfs, -6.02, 0.01);
  EXPECT_NEAR(s.system.level_dbfs, -7.96, 0.01);
  EXPECT_EQ(s.mic.state, SourceState::kOk);
  EXPECT_EQ(s.system.state, SourceState::kOk);
  // The recording's own measure of time, whatever the wall clock did.
  clock.advance(2500ms);
  EXPECT_NEAR(recording->status().seconds, 2.53, 1e-6);

  // A partial frame alone is no block: no level, no sign of life.
  clock.advance(200ms);
  ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(mic).first(1))));
  EXPECT_EQ(recording->status().mic.level_dbfs, kLevelFloorDbfs);
}

// The sound server's events about a source's device reach its state: lost until another device
// (or the same after a reconnect) records again.
TEST_F(RecordingStatusTest, DeviceLostIsLostUntilTheServerAttachesOne) {
  start();
  ASSERT_TRUE(audio.both_streams_open());
  const std::vector<float> tone(480, 0.3f);
  ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(tone))));
  EXPECT_EQ(recording->status().mic.state, SourceState::kOk);
  ::testing::internal::CaptureStderr();
  for (const SourceEventKind back : {SourceEventKind::kSwitched, SourceEventKind::kReconnected}) {
    ASSERT_TRUE(audio.event({CaptureSource::kMicrophone, SourceEventKind::kLost, "Entity killed"}));
    clock.advance(1s);
    EXPECT_EQ(recording->status().mic.state, SourceState::kLost);
    EXPECT_EQ(recording->status().system.state, SourceState::kOk) << "only the microphone went away";
    ASSERT_TRUE(audio.event({CaptureSource::kMicrophone, back, "usb-mic"}));
    EXPECT_EQ(recording->status().mic.state, SourceState::kOk);
  }
  ASSERT_TRUE(audio.event({CaptureSource::kSystemAudio, SourceEventKind::kLost, "Connection terminated"}));
  EXPECT_EQ(recording->status().system.state, SourceState::kLost);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(RecordingStatusTest, SourcesThatCannotBeOpenedAreNone) {
  struct Case {
    const char* what;
    bool no_device, fail_mic, fail_system;
    SourceState mic, system;
  };
  const Case cases[] = {
      {"no microphone", true, false, false, SourceState::kNone, SourceState::kOk},
      {"microphone refused", false, true, false, SourceState::kNone, SourceState::kOk},
      {"system audio refused", false, false, true, SourceState::kOk, SourceState::kNone},
      {"both refused", false, true, true, SourceState::kNone, SourceState::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    audio.mic_setup = {c.no_device ? std::nullopt : std::optional<std::string>("mic"), 48000, 1,
                       SampleFormat::kFloat32};
    audio.fail_mic = c.fail_mic;
    audio.fail_system = c.fail_system;
    start();
    ASSERT_TRUE(eventually([&] {
      const auto s = recording->status();
      return s.mic.state == c.mic && s.system.state == c.system;
    })) << source_state_name(recording->status().mic.state)
        << " " << source_state_name(recording->status().system.state);
    (void)recording->finish();
    recording.reset();
  }
}

}  // namespace
}  // namespace talko
