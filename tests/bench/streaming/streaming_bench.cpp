// streaming_bench MODE MINUTES MIC_RATE: one simulated recording, fed at full speed by two
// appender threads (the microphone, 2 channels at MIC_RATE, and the system audio, mono at
// 48 kHz, in 10 ms blocks) into the recording's sample buffers, then stopped. MODE:
//   feed       appends and drops the samples (the floor both ways share)
//   batch      keeps them, and at stop takes both buffers and runs mix_to_wav
//   streaming  a RecordingMixer mixes during the feed; at stop it finishes with the rest
//   echo       the same, with the application's echo canceller, and a microphone that hears the
//              system audio (each channel: 0.7 × the system audio + 0.1 × its own noise), so
//              bleed is found within seconds and the canceller runs for the rest
//   echo-webrtc  the same with WebRTC's canceller, the comparison
// Prints key value lines: peak resident memory, the WAV's size, stop-to-WAV time, process CPU,
// the longest append (what a sound-server thread would wait), and a hash of the WAV.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "echo/webrtc_echo_canceller.hpp"
#include "lib/user_texts.hpp"
#include "platform/linux/echo/speex_echo_canceller.hpp"
#include "recording/mixdown.hpp"
#include "recording/recording_mixer.hpp"
#include "recording/sample_buffer.hpp"
#include "support/process_usage.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using talko::testing::cpu_seconds;
using talko::testing::peak_rss_mb;

// Deterministic audio-like noise, the same in every mode.
void fill(std::vector<float>& block, std::uint64_t& state) {
  for (float& x : block) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    x = static_cast<float>(static_cast<std::int32_t>(state >> 32)) * (0.6f / 2147483648.0f);
  }
}

// Appends `blocks` blocks of `block_samples`; answers the longest single append in ns. With
// `pace`, waits while the buffer holds more than that many samples: a sound server delivers in
// real time, so between two of the mixer's rounds at most a round's worth arrives; fed hundreds
// of times faster than that, the mixer would otherwise only ever see a backlog.
// With `hears`, the seed of the system audio: each frame of the block (of two channels, at
// 48 kHz) takes in the system audio's sample of the same moment.
std::int64_t feed(talko::SampleBuffer& buf, std::size_t blocks, std::size_t block_samples, std::uint64_t seed,
                  bool drop, std::size_t pace = 0, std::optional<std::uint64_t> hears = std::nullopt) {
  std::vector<float> block(block_samples);
  std::vector<float> heard(block_samples / 2);
  std::int64_t longest = 0;
  for (std::size_t k = 0; k < blocks; ++k) {
    fill(block, seed);
    if (hears) {
      fill(heard, *hears);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.7f * heard[i / 2] + 0.1f * block[i];
    }
    const auto t0 = Clock::now();
    buf.append(block);
    longest = std::max<std::int64_t>(
        longest, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    if (drop && k % 10 == 9) (void)buf.take();
    while (pace != 0 && buf.size() > pace) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return longest;
}

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: streaming_bench feed|batch|streaming|echo|echo-webrtc MINUTES MIC_RATE\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const double minutes = std::strtod(argv[2], nullptr);
  const auto mic_rate = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto blocks = static_cast<std::size_t>(minutes * 60 * 100);  // 10 ms each
  const std::size_t mic_block = 2 * mic_rate / 100, sys_block = 480;

  auto mic_buf = std::make_shared<talko::SampleBuffer>();
  auto sys_buf = std::make_shared<talko::SampleBuffer>();
  std::unique_ptr<talko::RecordingMixer> mixer;
  const bool echo = mode == "echo" || mode == "echo-webrtc";
  if (echo && mic_rate != talko::OUTPUT_RATE) {
    std::fputs("echo: the microphone must run at 48000 Hz\n", stderr);
    return 2;
  }
  if (mode == "streaming" || echo) {
    // Rounds every millisecond, and the feed paced to stay within 100 ms of audio ahead of the
    // mixer: what the application's 100 ms rounds meet at real time.
    auto m = talko::RecordingMixer::start(
        mic_buf, sys_buf, mic_rate, 2, std::chrono::milliseconds(1), {},
        !echo                   ? talko::EchoCancellerFactory()
        : mode == "echo-webrtc" ? talko::EchoCancellerFactory(talko::make_webrtc_echo_canceller)
                                : talko::EchoCancellerFactory(talko::make_speex_echo_canceller));
    if (!m) {
      std::fprintf(stderr, "mixer: %s\n", talko::user_text(m.error()).c_str());
      return 1;
    }
    mixer = std::move(*m);
  }
  const bool drop = mode == "feed";
  const std::size_t pace = mixer ? 10 : 0;  // blocks: 100 ms, one round at real time
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::atomic<std::int64_t> longest_append{0};
  std::thread mic([&] {
    longest_append =
        std::max<std::int64_t>(longest_append, feed(*mic_buf, blocks, mic_block, 1, drop, pace * mic_block,
                                                    echo ? std::optional<std::uint64_t>(2) : std::nullopt));
  });
  std::thread sys([&] {
    const auto l = feed(*sys_buf, blocks, sys_block, 2, drop, pace * sys_block);
    std::int64_t cur = longest_append.load();
    while (l > cur && !longest_append.compare_exchange_weak(cur, l)) {
    }
  });
  mic.join();
  sys.join();
  const auto t_stop = Clock::now();

  std::uint64_t hash = 0;
  std::size_t wav_bytes = 0;
  std::int64_t longest_take = 0;
  if (mode == "batch") {
    talko::CapturedAudio audio{mic_buf->take(), mic_rate, 2, sys_buf->take()};
    auto wav = talko::mix_to_wav(std::move(audio));
    if (!wav) return 1;
    const auto t_ready = Clock::now();
    wav_bytes = wav->size();
    hash = fnv1a(*wav);
    std::printf("stop_to_wav_ms %.2f\n", std::chrono::duration<double, std::milli>(t_ready - t_stop).count());
  } else if (mixer) {
    talko::CapturedAudio rest{mic_buf->take(), mic_rate, 2, sys_buf->take()};
    longest_take = mixer->stats().longest_take_ns;
    auto wav = mixer->finish(std::move(rest));
    if (!wav) return 1;
    const auto t_ready = Clock::now();
    wav_bytes = wav->bytes().size();
    hash = fnv1a(wav->bytes());
    std::printf("stop_to_wav_ms %.2f\n", std::chrono::duration<double, std::milli>(t_ready - t_stop).count());
    std::printf("mixer_longest_take_us %.1f\n", static_cast<double>(longest_take) / 1000.0);
    std::printf("mixer_held_floats_peak %zu\n", mixer->stats().held_samples_peak);
    std::printf("echo %s\n", std::string(talko::echo_state_name(mixer->echo_state())).c_str());
  }
  const double cpu = cpu_seconds() - cpu0;
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("recorded_s %.0f\nelapsed_s %.2f\ncpu_s %.2f\n", minutes * 60, elapsed, cpu);
  std::printf("longest_append_us %.1f\n", static_cast<double>(longest_append.load()) / 1000.0);
  std::printf("wav_mb %.1f\npeak_rss_mb %.1f\nwav_hash %016llx\n", static_cast<double>(wav_bytes) / 1048576.0,
              peak_rss_mb(), static_cast<unsigned long long>(hash));
  return 0;
}
