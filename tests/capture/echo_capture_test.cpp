// The speakers' echo against a real sound server (with_pulse.sh or with_pipewire.sh): speech-like
// far-end audio plays into the default output, and the sink that feeds the microphone gets a
// different local talker plus a delayed, quieter copy of the far end, as a laptop's microphone
// hears its speakers. The real Recording, with the application's canceller, records it; the
// file is judged against the known signals. A tap keeps every sample the mixer took, so the mix
// of the same samples without any echo handling can be built beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "echo/echo_scene.hpp"
#include "platform/linux/pulse/app_audio_backend.hpp"
#include "pulse_test_support.hpp"
#include "recording/mixdown.hpp"
#include "recording/recording.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;
using capture_test::SamplePlayer;
using test::EchoScene;
using Talk = EchoScene::Talk;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kEnvelope = 480;  // 10 ms

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

struct Take {
  std::vector<float> with_echo_handling;  // the Recording's file, as floats
  std::vector<float> without;             // the mix of the same samples without echo handling
  std::vector<float> sys;                 // the system audio as the mixer took it
  bool identical = false;                 // the two files byte for byte
  EchoState echo_at_end = EchoState::kNone;
};

std::vector<float> as_floats(std::span<const std::uint8_t> wav) {
  std::vector<float> out((wav.size() - 44) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t s;
    std::memcpy(&s, wav.data() + 44 + 2 * i, 2);  // little-endian, as on every machine we build for
    out[i] = static_cast<float>(s) / 32767.0f;
  }
  return out;
}

std::optional<Take> record(const EchoScene& scene) {
  auto backend = make_app_audio_backend();
  std::mutex tapped_mutex;
  std::vector<float> mic, sys;
  auto rec = Recording::start(*backend, {.launch = CaptureThread::launch,
                                         .mix_interval = STOP_POLL_INTERVAL,
                                         .tap = [&](RecordingMixer::Source s, std::span<const float> b) {
                                           std::lock_guard lock(tapped_mutex);
                                           auto& to = s == RecordingMixer::Source::kMic ? mic : sys;
                                           to.insert(to.end(), b.begin(), b.end());
                                         }});
  if (!rec) {
    ADD_FAILURE() << "the recording did not start: " << rec.error();
    return std::nullopt;
  }
  // A null sink's monitor starts delivering only after a moment; the scene waits for both sources.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(tapped_mutex);
      if (!mic.empty() && !sys.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    SamplePlayer far("speaker", kRate, 1, scene.far);
    SamplePlayer near("micfeed", kRate, 1, scene.mic);
    std::this_thread::sleep_for(
        std::chrono::duration<double>(static_cast<double>(scene.far.size()) / kRate + 0.8));
  }
  Take take;
  take.echo_at_end = (*rec)->status().echo;
  const std::uint32_t rate = (*rec)->mic_rate();
  const std::uint16_t channels = (*rec)->mic_channels();
  auto wav = (*rec)->finish();
  if (!wav) {
    ADD_FAILURE() << "no WAV: " << wav.error();
    return std::nullopt;
  }
  auto plain = mix_to_wav(CapturedAudio{mic, rate, channels, sys});
  if (!plain) {
    ADD_FAILURE() << "no plain mix: " << plain.error();
    return std::nullopt;
  }
  take.identical = std::ranges::equal(wav->bytes(), *plain);
  take.with_echo_handling = as_floats(wav->bytes());
  take.without = as_floats(*plain);
  take.sys = std::move(sys);
  take.sys.resize(take.without.size(), 0.0f);
  return take;
}

std::vector<double> envelope(std::span<const float> x) {
  std::vector<double> env(x.size() / kEnvelope);
  for (std::size_t f = 0; f < env.size(); ++f) {
    double sum = 0;
    for (std::size_t i = 0; i < kEnvelope; ++i)
      sum += static_cast<double>(x[f * kEnvelope + i]) * x[f * kEnvelope + i];
    env[f] = std::sqrt(sum / kEnvelope);
  }
  return env;
}

// Where `known` starts in `heard`, in samples: envelopes first (up to 5 s in), then samples
// around the best envelope lag.
std::size_t offset_of(std::span<const float> known, std::span<const float> heard) {
  const auto k = envelope(known);
  const auto h = envelope(heard);
  std::size_t coarse = 0;
  double best = -1;
  for (std::size_t lag = 0; lag < 500 && lag + k.size() <= h.size() + k.size() / 2; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i < k.size() && i + lag < h.size(); ++i) sum += k[i] * h[i + lag];
    if (sum > best) {
      best = sum;
      coarse = lag;
    }
  }
  // Samples: over 4 s from where the known signal first sounds.
  const std::size_t first = static_cast<std::size_t>(
      std::find_if(known.begin(), known.end(), [](float x) { return x != 0.0f; }) - known.begin());
  const std::size_t n = std::min(known.size() - first, at(4));
  std::size_t fine = 0;
  double best_sum = -1e300;
  const std::size_t from = coarse > 2 ? (coarse - 2) * kEnvelope : 0;
  for (std::size_t lag = from; lag < (coarse + 2) * kEnvelope; ++lag) {
    if (lag + first + n > heard.size()) break;
    double sum = 0;
    for (std::size_t i = first; i < first + n; ++i) sum += static_cast<double>(known[i]) * heard[lag + i];
    if (sum > best_sum) {
      best_sum = sum;
      fine = lag;
    }
  }
  return fine;
}

// The scene moved onto the file's timeline: the direct far end is the system audio as recorded,
// the local talker sits where the microphone's share has it, at the level it has there, and the
// stretches, moved with it, lose 0.3 s at each end to the players' start.
EchoScene on_the_files_timeline(const EchoScene& played, const Take& take, std::span<const float> mic_share) {
  const std::size_t local_at = offset_of(played.local, mic_share);
  EchoScene scene;
  scene.far = take.sys;
  scene.local.assign(take.sys.size(), 0.0f);
  for (std::size_t i = 0; i < played.local.size() && local_at + i < scene.local.size(); ++i)
    scene.local[local_at + i] = played.local[i];
  const double shift = static_cast<double>(local_at) / kRate;
  for (const auto& s : played.stretches)
    scene.stretches.push_back({s.begin_s + shift + 0.3, s.end_s + shift - 0.3, s.talk});
  // The local talker's own level in the microphone, from where it talks alone.
  double lm = 0, ll = 0;
  for (const auto& s : scene.stretches) {
    if (s.talk != Talk::kNearOnly) continue;
    for (std::size_t i = at(s.begin_s); i < at(s.end_s); ++i) {
      lm += static_cast<double>(scene.local[i]) * mic_share[i];
      ll += static_cast<double>(scene.local[i]) * scene.local[i];
    }
  }
  const auto gain = static_cast<float>(ll > 0 ? lm / ll : 0.0);
  for (float& x : scene.local) x *= gain;
  return scene;
}

std::vector<float> minus(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - (i < b.size() ? b[i] : 0.0f);
  return d;
}

TEST(EchoOnServer, TheSpeakersEchoLeavesTheFileAndTheLocalTalkerStays) {
  const EchoScene played = test::make_played_echo_scene();
  const auto take = record(played);
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(take->echo_at_end, EchoState::kCancelled);

  // Where the file first differs from the plain mix is where cancelling began; before it, the
  // two are the same samples.
  const auto& on = take->with_echo_handling;
  const auto& off = take->without;
  ASSERT_EQ(on.size(), off.size());
  const std::size_t began =
      static_cast<std::size_t>(std::mismatch(on.begin(), on.end(), off.begin()).first - on.begin());
  ASSERT_LT(began, on.size()) << "nothing was cancelled";

  const std::vector<float> raw = minus(off, take->sys);
  EchoScene scene = on_the_files_timeline(played, *take, raw);
  // How much later than the far end the microphone hears its echo, here.
  const double echo_lag_ms = (static_cast<double>(offset_of(played.mic, raw)) -
                              static_cast<double>(offset_of(played.far, take->sys))) /
                             kRate * 1000;
  test::EchoFigures figures;
  figures.cleaned = minus(on, take->sys);
  figures.detected = true;
  auto measured = test::measure_echo(scene, began, figures);
  ASSERT_TRUE(measured.has_value()) << measured.error();
  // The same measure on the untreated microphone: the echo was there to remove.
  test::EchoFigures untreated;
  untreated.cleaned = raw;
  ASSERT_TRUE(test::measure_echo(scene, std::nullopt, untreated).has_value());

  std::printf(
      "figure: echo %.0f ms after the far end; cancelling from %.2f s; cleaned %.1f ms late; "
      "echo return far only %.1f dB (untreated %.1f), "
      "double talk %.1f dB (local talker fitted as one gain: %.1f; untreated %.1f); "
      "local talker alone %+.2f dB, double talk %+.2f dB (untreated %+.2f, %+.2f)\n",
      echo_lag_ms + 120, static_cast<double>(began) / kRate,
      static_cast<double>(figures.output_delay_samples) * 1000 / kRate, figures.far_only_echo_return_db,
      untreated.far_only_echo_return_db, figures.double_talk_echo_return_db,
      figures.double_talk_echo_return_flat_db, untreated.double_talk_echo_return_db,
      figures.local_gain_alone_db, figures.local_gain_double_talk_db, untreated.local_gain_alone_db,
      untreated.local_gain_double_talk_db);
  // The scene holds only while its two players started together: the echo must lie where the
  // microphone's file put it, well inside the detector's 500 ms.
  ASSERT_TRUE(echo_lag_ms + 120 > 0 && echo_lag_ms + 120 < 400)
      << "the two players started too far apart for this scene: " << echo_lag_ms << " ms";
  EXPECT_GT(untreated.far_only_echo_return_db, -10);
  EXPECT_LT(static_cast<double>(began) / kRate, scene.stretches[0].end_s - 3) << "found too late to judge";
  EXPECT_LE(figures.far_only_echo_return_db, -25);
  EXPECT_NEAR(figures.local_gain_alone_db, 0, 1);
  // The cleaned microphone stays where the mix put the microphone before cancelling began.
  EXPECT_LE(figures.output_delay_samples, 24u);
  EXPECT_LE(figures.double_talk_echo_return_db, -10);
  EXPECT_GE(figures.local_gain_double_talk_db, -3);
  EXPECT_LE(figures.local_gain_double_talk_db, 1);
}

TEST(EchoOnServer, WithoutBleedTheFileIsTheMixWithoutEchoHandling) {
  // A headset: the microphone hears only the local talker, while both talk at once and apart.
  const EchoScene played = test::make_played_echo_scene(
      false, {{0, 2, Talk::kFarOnly}, {2, 3.5, Talk::kNearOnly}, {3.5, 6, Talk::kBoth}});
  const auto take = record(played);
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(take->echo_at_end, EchoState::kNone);
  EXPECT_TRUE(take->identical);
  // Both sources were really heard, so the stage had something to look at.
  double mic_energy = 0;
  for (std::size_t i = 0; i < take->without.size(); ++i) {
    const double m = take->without[i] - take->sys[i];
    mic_energy += m * m;
  }
  EXPECT_GT(mic_energy / static_cast<double>(take->without.size()), 1e-5);
}

}  // namespace
}  // namespace talko
