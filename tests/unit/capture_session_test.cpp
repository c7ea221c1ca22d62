// A recording's life with a fake sound server: what start_capture chooses and starts, what
// finish_capture hands back, and how failures inside the threads stay inside them.
#include "recording/capture_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/recording_helpers.hpp"
#include "recording/microphone_capture.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioBackend;

using testing::eventually;

std::vector<std::byte> floats(std::initializer_list<float> v) {
  std::vector<std::byte> out(v.size() * sizeof(float));
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

class CaptureSession : public ::testing::Test {
 protected:
  // Starts a recording and waits until the threads have opened their streams.
  RecHandle start(int expected_open = 2) {
    auto handle = start_capture(audio);
    EXPECT_TRUE(handle.has_value());
    EXPECT_TRUE(
        eventually([&] { return audio.open_calls == expected_open && audio.open_now == expected_open; }));
    return std::move(*handle);
  }

  FakeAudioBackend audio;
};

TEST_F(CaptureSession, BlocksFromBothSourcesComeBackInOrder) {
  audio.mic_setup = {std::string("usb-mic"), 44100, 2, SampleFormat::kFloat32};
  RecHandle handle = start();
  EXPECT_EQ(handle.mic_rate, 44100u);
  EXPECT_EQ(handle.mic_channels, 2u);
  ASSERT_EQ(handle.threads.size(), 2u);

  ASSERT_TRUE(audio.push_mic(floats({0.1f, -0.1f, 0.2f, -0.2f})));
  ASSERT_TRUE(audio.push_mic(floats({0.3f, -0.3f})));
  const float sys[] = {0.5f, 0.5f, 1.0f, -1.0f};
  ASSERT_TRUE(audio.push_system(sys, 2));
  const CapturedAudio out = finish_capture(std::move(handle));

  EXPECT_EQ(out.mic_samples, (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f}));
  EXPECT_EQ(out.mic_rate, 44100u);
  EXPECT_EQ(out.mic_channels, 2u);
  EXPECT_EQ(out.sys_samples, (std::vector<float>{0.5f, 0.0f}));
  // Both streams were released before the copies were taken.
  EXPECT_EQ(audio.open_now, 0);
  EXPECT_FALSE(audio.push_mic(floats({0.9f})));
  EXPECT_FALSE(audio.push_system(sys, 2));
}

// What the handle carries and what the microphone thread asks the server for, from what the
// server says about its default source.
TEST_F(CaptureSession, MicrophoneSetupFromTheDefaultSource) {
  struct Case {
    const char* what;
    MicSetup reported;
    MicSetup used;
    bool opened;
  };
  const Case cases[] = {
      {"native s16 stays s16",
       {"m", 16000, 1, SampleFormat::kSigned16},
       {"m", 16000, 1, SampleFormat::kSigned16},
       true},
      {"a format we cannot take becomes float32",
       {"m", 96000, 4, SampleFormat::kUnsupported},
       {"m", 96000, 4, SampleFormat::kFloat32},
       true},
      {"no device: the stream waits for one in the default format",
       {std::nullopt, 44100, 2, SampleFormat::kSigned16},
       {std::nullopt, 48000, 1, SampleFormat::kFloat32},
       true},
      {"a source with no rate",
       {"m", 0, 2, SampleFormat::kSigned16},
       {"m", 48000, 1, SampleFormat::kFloat32},
       true},
      {"a source with no channels",
       {"m", 44100, 0, SampleFormat::kSigned16},
       {"m", 48000, 1, SampleFormat::kFloat32},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAudioBackend fake;
    fake.mic_setup = c.reported;
    auto handle = start_capture(fake);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->mic_rate, c.used.sample_rate);
    EXPECT_EQ(handle->mic_channels, c.used.channels);
    ASSERT_TRUE(eventually([&] { return fake.open_calls == (c.opened ? 2 : 1); }));
    const CapturedAudio out = finish_capture(std::move(*handle));
    EXPECT_EQ(out.mic_rate, c.used.sample_rate);
    if (c.opened) {
      const MicSetup asked = fake.mic_request();
      EXPECT_EQ(asked.device, c.used.device);
      EXPECT_EQ(asked.sample_rate, c.used.sample_rate);
      EXPECT_EQ(asked.channels, c.used.channels);
      EXPECT_EQ(asked.sample_format, c.used.sample_format);
    }
    EXPECT_EQ(fake.open_calls, c.opened ? 2 : 1);
  }
}

TEST_F(CaptureSession, ASourceThatCannotOpenLeavesOnlyItsBufferEmpty) {
  struct Case {
    bool fail_mic, throw_mic, fail_system, throw_system;
    const char* stderr_text;
  };
  const Case cases[] = {
      {true, false, false, false, "mic stream error: No such entity\n"},
      {false, true, false, false, ""},
      {false, false, true, false, "не удалось запустить захват системного звука (Connection refused)\n"},
      {false, false, false, true, ""},
  };
  for (const Case& c : cases) {
    FakeAudioBackend fake;
    fake.fail_mic = c.fail_mic;
    fake.throw_mic = c.throw_mic;
    fake.fail_system = c.fail_system;
    fake.throw_system = c.throw_system;
    const bool mic_ok = !c.fail_mic && !c.throw_mic;
    ::testing::internal::CaptureStderr();
    auto handle = start_capture(fake);
    ASSERT_TRUE(handle.has_value());
    // The source that failed ends; the other keeps recording.
    ASSERT_TRUE(eventually([&] { return fake.open_now == 1 && handle->threads[mic_ok ? 1 : 0].ended(); }));
    EXPECT_FALSE(handle->threads[mic_ok ? 0 : 1].ended());
    const float sys[] = {0.25f, 0.25f};
    if (mic_ok) {
      EXPECT_TRUE(fake.push_mic(floats({0.75f})));
    } else {
      EXPECT_TRUE(fake.push_system(sys, 2));
    }
    const CapturedAudio out = finish_capture(std::move(*handle));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(out.mic_samples, mic_ok ? std::vector<float>{0.75f} : std::vector<float>{});
    EXPECT_EQ(out.sys_samples, mic_ok ? std::vector<float>{} : std::vector<float>{0.25f});
  }
}

TEST_F(CaptureSession, SelectMicThatThrowsMeansNoMicrophone) {
  audio.throw_on_select = true;
  RecHandle handle = start(/*expected_open=*/2);
  EXPECT_EQ(handle.mic_rate, 48000u);
  EXPECT_EQ(handle.mic_channels, 1u);
  // The microphone's stream waits for a device to become the default.
  EXPECT_FALSE(audio.mic_request().device.has_value());
  finish_capture(std::move(handle));
}

TEST_F(CaptureSession, OneLinePerRuntimeMicrophoneError) {
  RecHandle handle = start();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(audio.mic_error("Entity killed"));
  ASSERT_TRUE(audio.mic_error("source suspended"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "mic stream error: Entity killed\nmic stream error: source suspended\n");
  // The recording goes on as far as the server goes on delivering.
  EXPECT_TRUE(audio.push_mic(floats({0.5f})));
  EXPECT_EQ(finish_capture(std::move(handle)).mic_samples, std::vector<float>{0.5f});
}

TEST_F(CaptureSession, StopRightAfterStart) {
  for (int i = 0; i < 50; ++i) {
    auto handle = start_capture(audio);
    ASSERT_TRUE(handle.has_value());
    const CapturedAudio out = finish_capture(std::move(*handle));
    EXPECT_TRUE(out.mic_samples.empty());
    EXPECT_TRUE(out.sys_samples.empty());
    EXPECT_EQ(out.mic_rate, 48000u);
    EXPECT_EQ(audio.open_now, 0);
  }
}

TEST_F(CaptureSession, FinishAfterBothThreadsEndedJustCollects) {
  audio.fail_mic = true;
  audio.fail_system = true;
  ::testing::internal::CaptureStderr();
  auto handle = start_capture(audio);
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(eventually([&] { return handle->threads[0].ended() && handle->threads[1].ended(); }));
  const CapturedAudio out = finish_capture(std::move(*handle));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(out.mic_samples.empty());
  EXPECT_TRUE(out.sys_samples.empty());
}

// The stop flag wakes a sleeping capture thread at once; the poll interval is only a fallback.
// An hour-long interval makes a missed wake-up a hang, which the test's time limit reports.
TEST(StopSignal, SetWakesASleeperAtOnce) {
  StopSignal stop;
  EXPECT_FALSE(stop.wait_for(1ms));
  std::thread sleeper([&] { EXPECT_TRUE(stop.wait_for(std::chrono::hours(1))); });
  std::this_thread::sleep_for(20ms);
  stop.set();
  sleeper.join();
  EXPECT_TRUE(stop.is_set());
  EXPECT_TRUE(stop.token().stop_requested());
  EXPECT_TRUE(stop.wait_for(std::chrono::hours(1)));
}

// A launcher that lets `allowed` threads start, then refuses as the system would.
ThreadLauncher refusing_after(int allowed) {
  return [left = std::make_shared<int>(allowed)](std::function<void()> body) {
    if ((*left)-- <= 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return CaptureThread::launch(std::move(body));
  };
}

TEST_F(CaptureSession, RefusedThreadLeavesNoRecordingBehind) {
  for (int allowed : {0, 1}) {
    FakeAudioBackend fake;
    auto handle = start_capture(fake, refusing_after(allowed));
    ASSERT_FALSE(handle.has_value());
    EXPECT_EQ(handle.error(), RecordingError::kThreadRefused);
    // The microphone thread that did start was stopped and has ended: its stream is closed and
    // nothing of this attempt runs on.
    EXPECT_EQ(fake.open_now, 0);
    EXPECT_LE(fake.opened, allowed);
  }
}

// Quitting during a recording: the handle goes away without finish_capture, and the process
// must not die of a joinable thread. The threads run on unseen until told to stop.
TEST_F(CaptureSession, HandleReleasedWithoutFinishDetachesItsThreads) {
  std::shared_ptr<StopSignal> stop;
  std::weak_ptr<SampleBuffer> mic_buf;
  {
    RecHandle handle = start();
    stop = handle.stop;
    mic_buf = handle.mic_buf;
  }
  EXPECT_EQ(audio.open_now, 2);  // still capturing
  EXPECT_TRUE(audio.push_mic(floats({0.5f})));
  stop->set();
  // The fake backend must outlive the detached threads: wait until they let go of everything.
  ASSERT_TRUE(eventually([&] { return audio.open_now == 0 && mic_buf.expired(); }));
}

}  // namespace
}  // namespace talko
