// A recording's whole life through its one object, with a fake sound server: what finish()
// hands over is the mix of everything the sources delivered, however the stop comes.
#include "recording/recording.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include "echo/echo_scene.hpp"
#include "fakes/fake_audio_backend.hpp"
#include "fakes/recording_helpers.hpp"
#include "recording/mixdown.hpp"
#include "recording/streaming_mixdown.hpp"
#include "recording/system_audio_capture.hpp"
#include "signals/speech_like.hpp"
#include "support/random_audio.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioBackend;
using testing::RandomAudio;

using testing::eventually;

std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// n rounds of 10 ms of both sources (mono at 48 kHz) at constant levels, the fake clock moving
// with them.
void push_rounds(FakeAudioBackend& audio, int n, float mic_level, float sys_level) {
  const std::vector<float> mic(480, mic_level), sys(480, sys_level);
  for (int i = 0; i < n; ++i) {
    audio.fake_clock.advance(10ms);
    ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(mic))));
    ASSERT_TRUE(audio.push_system(sys, 1));
  }
}

TEST(Recording, FinishHandsOverTheMixOfEverythingDelivered) {
  FakeAudioBackend audio;
  audio.mic_setup = {std::string("usb-mic"), 44100, 2, SampleFormat::kFloat32};
  auto recording = Recording::start(audio, {.launch = CaptureThread::launch, .mix_interval = 2ms, .tap = {}});
  ASSERT_TRUE(recording.has_value()) << recording.error();
  ASSERT_TRUE(audio.both_streams_open());
  EXPECT_EQ((*recording)->mic_rate(), 44100u);
  EXPECT_EQ((*recording)->mic_channels(), 2u);

  RandomAudio rnd(5);
  const std::vector<float> mic = rnd.noise(2 * 44100, 0.5f);
  const std::vector<float> sys_stereo = rnd.noise(2 * 48000, 0.5f);
  // Delivered in blocks across many of the mixer's rounds.
  for (std::size_t k = 0; k < 100; ++k) {
    ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(mic).subspan(k * 882, 882))));
    ASSERT_TRUE(audio.push_system(std::span(sys_stereo).subspan(k * 960, 960), 2));
    if (k % 20 == 0) std::this_thread::sleep_for(5ms);
  }
  auto wav = (*recording)->finish();
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_EQ(audio.open_now, 0) << "a stream outlived the recording";

  SampleBuffer folded;
  append_system_block(folded, sys_stereo, 2);
  const auto batch = mix_to_wav(CapturedAudio{mic, 44100, 2, folded.take()});
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(as_text(wav->bytes()), std::string(batch->begin(), batch->end()));
  EXPECT_DOUBLE_EQ(wav->seconds(), 1.0);
}

TEST(Recording, StatusTellsWhenTheSpeakersEchoIsBeingRemoved) {
  FakeAudioBackend audio;
  int made = 0;
  audio.echo = [&made](double) -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
    ++made;
    return std::make_unique<test::UntouchedMicrophone>();  // the status is what is watched here
  };
  auto recording = Recording::start(audio, {.launch = CaptureThread::launch, .mix_interval = 2ms, .tap = {}});
  ASSERT_TRUE(recording.has_value());
  ASSERT_TRUE(audio.both_streams_open());
  EXPECT_EQ((*recording)->status().echo, EchoState::kNone);

  // The far end talks; the microphone hears it from the speakers at half its level.
  const std::vector<float> far =
      test::speech_like(10 * 48000, {.pitch_hz = 140, .formant_scale = 1.1, .seed = 3}, -20);
  std::vector<float> far_stereo, mic;
  for (const float f : far) {
    far_stereo.insert(far_stereo.end(), {f, f});
    mic.push_back(0.5f * f);
  }
  for (std::size_t at = 0; at < far.size(); at += 4800) {
    ASSERT_TRUE(audio.push_system(std::span(far_stereo).subspan(2 * at, 2 * 4800), 2));
    ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(mic).subspan(at, 4800))));
  }
  EXPECT_TRUE(eventually([&] { return (*recording)->status().echo == EchoState::kCancelled; }));
  ASSERT_TRUE((*recording)->finish().has_value());
  EXPECT_EQ(made, 1);
}

// The stop button ends the meeting: stop() returns at once and the capture closes its streams
// without anyone waiting for it; finish() later only collects.
TEST(Recording, StopEndsTheCaptureWithoutWaiting) {
  FakeAudioBackend audio;
  auto recording = Recording::start(audio);
  ASSERT_TRUE(recording.has_value());
  ASSERT_TRUE(audio.both_streams_open());
  const std::vector<float> second(48000, 0.25f);
  ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(second))));
  const auto t0 = std::chrono::steady_clock::now();
  (*recording)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
  EXPECT_TRUE(eventually([&] { return audio.open_now == 0; }));
  auto wav = (*recording)->finish();
  ASSERT_TRUE(wav.has_value());
  EXPECT_DOUBLE_EQ(wav->seconds(), 1.0);
}

TEST(Recording, TooShortIsTheMixdownsError) {
  FakeAudioBackend audio;
  auto recording = Recording::start(audio);
  ASSERT_TRUE(recording.has_value());
  auto wav = (*recording)->finish();
  ASSERT_FALSE(wav.has_value());
  EXPECT_EQ(wav.error(), RecordingError::kTooShort);
  EXPECT_EQ(audio.open_now, 0);
}

// Neither source there for the whole meeting (no sound server came): a meeting that ran long
// enough is not "too short" but said to have recorded nothing, paused time left out; one stopped
// at once stays too short. A source that is there but quiet is silence of the meeting's length.
TEST(Recording, NothingCapturedIsToldApartFromTooShort) {
  struct Case {
    const char* what;
    bool missing;
    std::chrono::milliseconds length, paused;
    std::optional<RecordingError> error;
  };
  const Case cases[] = {
      {"missing, 2 s", true, 2000ms, 0ms, RecordingError::kNothingCaptured},
      {"missing, 0.3 s", true, 300ms, 0ms, RecordingError::kTooShort},
      {"missing, 2 s of which 1.8 s paused", true, 2000ms, 1800ms, RecordingError::kTooShort},
      {"there but quiet, 2 s", false, 2000ms, 0ms, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAudioBackend audio;
    ::testing::internal::CaptureStderr();
    auto recording = Recording::start(audio);
    ASSERT_TRUE(recording.has_value());
    ASSERT_TRUE(audio.both_streams_open());
    if (c.missing) {
      ASSERT_TRUE(audio.event({CaptureSource::kMicrophone, SourceEventKind::kMissing, "Connection refused"}));
      ASSERT_TRUE(
          audio.event({CaptureSource::kSystemAudio, SourceEventKind::kMissing, "Connection refused"}));
    }
    if (c.paused > 0ms) (*recording)->pause();
    audio.fake_clock.advance(c.paused);
    if (c.paused > 0ms) (*recording)->resume();
    audio.fake_clock.advance(c.length - c.paused);
    auto wav = (*recording)->finish();
    ::testing::internal::GetCapturedStderr();
    if (c.error) {
      ASSERT_FALSE(wav.has_value());
      EXPECT_EQ(wav.error(), *c.error);
    } else {
      ASSERT_TRUE(wav.has_value()) << wav.error();
      EXPECT_DOUBLE_EQ(wav->seconds(), 2.0);
    }
  }
}

// Where the system will not reserve a whole file's address range up front, the file starts
// small and grows while the mix runs: the bytes are the same, however many times it grows.
TEST(Recording, AFileThatGrowsGivesTheSameBytes) {
  RandomAudio rnd(11);
  // Past the first room of the growing file (16 MiB, about 175 s), so it has to grow.
  const std::size_t seconds = 200;
  auto whole = StreamingMixdown::create(32000, 1);
  ASSERT_TRUE(whole.has_value());
  auto room = Wav::create_growing();
  ASSERT_TRUE(room.has_value());
  StreamingMixdown growing = StreamingMixdown::create(32000, 1, std::move(*room));
  for (std::size_t s = 0; s < seconds; ++s) {
    const std::vector<float> mic = rnd.noise(32000, 0.5f);
    const std::vector<float> sys = rnd.noise(48000, 0.5f);
    for (StreamingMixdown* mix : {&*whole, &growing}) {
      mix->add_mic(mic);
      mix->add_sys(sys);
    }
  }
  auto a = std::move(*whole).finish();
  auto b = std::move(growing).finish();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(a->bytes().size(), 44u + 2u * 48000u * seconds);
  EXPECT_TRUE(std::equal(a->bytes().begin(), a->bytes().end(), b->bytes().begin(), b->bytes().end()));
}

// A paused stretch is left out of the file and of the timer, whichever way the sources' blocks
// fall around the pause: 1 s recorded, 0.5 s paused, 1 s recorded make a 2 s file of the first
// and last second, and the timer stands still while paused.
TEST(Recording, APausedStretchIsLeftOutOfTheFileAndTheTimer) {
  FakeAudioBackend audio;
  auto recording = Recording::start(audio, {.launch = CaptureThread::launch, .mix_interval = 2ms, .tap = {}});
  ASSERT_TRUE(recording.has_value()) << recording.error();
  ASSERT_TRUE(audio.both_streams_open());
  Recording& rec = **recording;
  // Each phase's microphone at its own level.
  const auto rounds = [&](int n, float level) { push_rounds(audio, n, level, 0.0f); };
  rounds(100, 0.1f);
  EXPECT_FALSE(rec.status().paused);
  EXPECT_TRUE(rec.pause());
  EXPECT_FALSE(rec.pause()) << "already paused";
  rounds(50, 0.2f);
  EXPECT_TRUE(rec.status().paused);
  EXPECT_NEAR(rec.status().seconds, 1.0, 1e-9) << "the timer holds while paused";
  EXPECT_TRUE(rec.resume());
  EXPECT_FALSE(rec.resume()) << "not paused";
  rounds(100, 0.3f);
  EXPECT_NEAR(rec.status().seconds, 2.0, 1e-9);
  auto wav = rec.finish();
  ASSERT_TRUE(wav.has_value()) << wav.error();

  const auto bytes = wav->bytes();
  std::map<int, int> by_level;  // sample value (rounded to a tenth of the first phase's) -> count
  int first = 0;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    const int v = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (first == 0 && v != 0) first = v;
    if (first != 0) ++by_level[static_cast<int>(std::lround(10.0 * v / first))];
  }
  ASSERT_NE(first, 0);
  EXPECT_EQ(by_level[20], 0) << "a paused sample reached the file";
  EXPECT_NEAR(by_level[10], 48000, 960);
  EXPECT_NEAR(by_level[30], 48000, 960);
  EXPECT_NEAR(wav->seconds(), 2.0, 0.03);
}

// The quiet the app watches for: recorded time since either source last reached -45 dBFS. A
// quieter sound (a room, a hum) does not end it, either source's sound does, and a pause neither
// counts as quiet nor ends it.
TEST(Recording, QuietCountsRecordedTimeSinceEitherSourceWasLoud) {
  FakeAudioBackend audio;
  auto recording = Recording::start(audio, {.launch = CaptureThread::launch, .mix_interval = 2ms, .tap = {}});
  ASSERT_TRUE(recording.has_value()) << recording.error();
  ASSERT_TRUE(eventually([&] { return audio.open_now == 2; }));
  Recording& rec = **recording;
  constexpr float kAbove = 0.0058f;  // -44.7 dBFS
  constexpr float kBelow = 0.0055f;  // -45.2 dBFS
  struct Step {
    const char* what;
    int rounds;  // of 10 ms
    float mic, sys;
    double quiet;  // seconds, after the step
  };
  const Step steps[] = {
      {"nothing loud yet: quiet since the start", 100, kBelow, 0.0f, 1.0},
      {"the microphone just above", 1, kAbove, 0.0f, 0.0},
      {"just below", 200, kBelow, kBelow, 2.0},
      {"pause", 0, 0, 0, 2.0},
      {"quiet while paused", 300, 0.0f, 0.0f, 2.0},
      {"resume", 0, 0, 0, 2.0},
      {"quiet again", 100, 0.0f, 0.0f, 3.0},
      {"the system audio above", 1, 0.0f, kAbove, 0.0},
      {"quiet", 50, 0.0f, 0.0f, 0.5},
  };
  for (const Step& s : steps) {
    if (std::string_view(s.what) == "pause") {
      ASSERT_TRUE(rec.pause());
    }
    if (std::string_view(s.what) == "resume") {
      ASSERT_TRUE(rec.resume());
    }
    push_rounds(audio, s.rounds, s.mic, s.sys);
    EXPECT_NEAR(rec.status().quiet_seconds, s.quiet, 0.011) << s.what;
  }
  ASSERT_TRUE(rec.finish().has_value());
}

}  // namespace
}  // namespace talko
