// The mixer thread beside the capture handlers: every appended sample reaches the mix exactly
// once and in order, the handlers never wait on the mixing, and stop_record uploads what
// mix_to_wav would have built from the same samples.
#include "recording/recording_mixer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_http_transport.hpp"
#include "fakes/recording_helpers.hpp"
#include "lib/commands.hpp"
#include "recording/capture_session.hpp"
#include "recording/mixdown.hpp"
#include "recording/system_audio_capture.hpp"
#include "support/random_audio.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;

std::vector<float> tone(std::size_t n, std::uint32_t seed) {
  return testing::RandomAudio(seed).noise(n, 0.7f);
}

// Two appenders deliver at full speed, in blocks of random size, while the mixer takes rounds
// every millisecond; the stop then goes the way stop_record goes.
TEST(RecordingMixer, TakesEverySampleOnceAndInOrderWhileHandlersAppend) {
  const std::vector<float> mic = tone(2 * 441 * 300 + 2, 1);  // 3 s of 44.1 kHz stereo
  const std::vector<float> sys = tone(480 * 300 - 17, 2);
  auto mic_buf = std::make_shared<SampleBuffer>();
  auto sys_buf = std::make_shared<SampleBuffer>();
  std::vector<float> mic_seen, sys_seen;  // written by the mixer thread, read after finish()
  auto mixer = RecordingMixer::start(mic_buf, sys_buf, 44100, 2, 1ms,
                                     [&](RecordingMixer::Source s, std::span<const float> block) {
                                       auto& seen = s == RecordingMixer::Source::kMic ? mic_seen : sys_seen;
                                       seen.insert(seen.end(), block.begin(), block.end());
                                     });
  ASSERT_TRUE(mixer.has_value());

  auto appender = [](SampleBuffer& buf, const std::vector<float>& samples, std::uint32_t seed) {
    std::mt19937 gen(seed);
    for (std::size_t at = 0; at < samples.size();) {
      const std::size_t n = std::min<std::size_t>(samples.size() - at, 1 + gen() % 2000);
      buf.append(std::span(samples).subspan(at, n));
      at += n;
      if (gen() % 8 == 0) std::this_thread::sleep_for(100us);
    }
  };
  std::thread a(appender, std::ref(*mic_buf), std::cref(mic), 3);
  std::thread b(appender, std::ref(*sys_buf), std::cref(sys), 4);
  a.join();
  b.join();
  const auto stats = (*mixer)->stats();

  CapturedAudio rest{mic_buf->take(), 44100, 2, sys_buf->take()};
  auto wav = (*mixer)->finish(std::move(rest));
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_EQ(mic_seen, mic);
  EXPECT_EQ(sys_seen, sys);
  EXPECT_GT(stats.mic_taken, 0u) << "the mixer took nothing while the handlers ran";
  const auto batch = mix_to_wav(CapturedAudio{mic, 44100, 2, sys});
  ASSERT_TRUE(batch.has_value());
  EXPECT_TRUE(std::ranges::equal(wav->bytes(), *batch));
}

TEST(RecordingMixer, DestroyedWithoutFinishStopsItsThread) {
  auto mic_buf = std::make_shared<SampleBuffer>();
  auto sys_buf = std::make_shared<SampleBuffer>();
  std::weak_ptr<SampleBuffer> watch = mic_buf;
  {
    auto mixer = RecordingMixer::start(mic_buf, sys_buf, 48000, 1, 1ms);
    ASSERT_TRUE(mixer.has_value());
    mic_buf->append(tone(1000, 5));
    std::this_thread::sleep_for(5ms);
  }
  mic_buf.reset();
  EXPECT_TRUE(watch.expired()) << "the mixer's thread still holds the buffer";
}

class StreamingStopTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::finish_recording_left_running(state); }
  AppState state;
  testing::FakeAudioBackend audio;
  testing::FakeHttpTransport http;
};

TEST_F(StreamingStopTest, UploadIsTheBatchMixOfWhatWasCaptured) {
  audio.mic_setup = MicSetup{std::string("fake-mic"), 44100, 2, SampleFormat::kFloat32};
  *state.token.lock() = "tok";
  ASSERT_EQ(start_record(state, audio), CommandResult(nullptr));
  ASSERT_TRUE(audio.both_streams_open());

  // 1.2 s in 10 ms blocks from each side, the system audio in stereo (folded by its handler),
  // across several of the mixer's rounds.
  const std::vector<float> mic = tone(2 * 441 * 120, 7);
  const std::vector<float> sys_stereo = tone(2 * 480 * 120, 8);
  for (std::size_t k = 0; k < 120; ++k) {
    ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span(mic).subspan(k * 882, 882))));
    ASSERT_TRUE(audio.push_system(std::span(sys_stereo).subspan(k * 960, 960), 2));
    if (k % 10 == 0) std::this_thread::sleep_for(30ms);
  }
  http.answer = HttpAnswer{201, "{}"};
  ASSERT_EQ(stop_record(state, http, "https://svc.test/api"), CommandResult(nlohmann::json::object()));

  SampleBuffer sys_folded;
  append_system_block(sys_folded, sys_stereo, 2);
  const auto batch = mix_to_wav(CapturedAudio{mic, 44100, 2, sys_folded.take()});
  ASSERT_TRUE(batch.has_value());
  const auto seen = http.seen();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& uploaded = seen[0].form_contents.at(0);
  EXPECT_EQ(uploaded, std::string(batch->begin(), batch->end()));
}

}  // namespace
}  // namespace talko
