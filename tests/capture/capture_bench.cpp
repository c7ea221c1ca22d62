// Figures of the capture session on a real sound server (run it under with_pulse.sh):
//   - CPU used while recording, as a share of one core;
//   - start: how long start_capture holds its caller (it chooses the microphone on that thread);
//   - stop latency: from the finish_capture call to its return;
//   - memory growth per recorded second against the floor of 4 bytes per sample, and for an
//     hour's worth of blocks the buffer's peak, its longest append and its hand-over.
//
//   capture_bench [SECONDS]   (default 10)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse_audio_backend.hpp"
#include "pulse_test_support.hpp"
#include "recording/capture_session.hpp"
#include "support/process_usage.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using talko::testing::cpu_seconds;
using talko::testing::rss_bytes;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Latencies {
  double median, max;
};
Latencies summarize(std::vector<double> v) {
  std::ranges::sort(v);
  return {v[v.size() / 2], v.back()};
}

// One hour of 48 kHz mono through a SampleBuffer as a recording feeds it (20 ms blocks, taken by
// the mixer every 100 ms and kept here as the mix would need them), in a process of its own so
// its peak is its own: peak resident growth against the floor, the longest append (what the
// sound server's thread waits for), the longest take (the mixer's share) and the hand-over.
void buffer_hour_in_child() {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const double seconds = 3600;
    const long before = rss_bytes();
    const std::vector<float> block(960, 0.25f);
    talko::SampleBuffer buf;
    double longest_append = 0, longest_take = 0;
    std::vector<float> kept, round;
    for (long i = 0; i < static_cast<long>(seconds * 50); ++i) {
      auto t = Clock::now();
      buf.append(block);
      longest_append = std::max(longest_append, ms(Clock::now() - t));
      if (i % 5 == 4) {
        t = Clock::now();
        buf.take_into(round);
        longest_take = std::max(longest_take, ms(Clock::now() - t));
        kept.insert(kept.end(), round.begin(), round.end());
      }
    }
    const long after_appends = rss_bytes();
    const auto t = Clock::now();
    std::vector<float> all = buf.take();
    all.insert(all.begin(), kept.begin(), kept.end());
    const double take_ms = ms(Clock::now() - t);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double floor_bytes = 4.0 * static_cast<double>(all.size());
    const double peak = static_cast<double>(u.ru_maxrss) * 1024 - static_cast<double>(before);
    std::printf(
        "buffer:       1 h of 48 kHz mono (floor %.0f MB): resident %.3f x floor at the end, peak %.3f x\n",
        floor_bytes / 1e6, static_cast<double>(after_appends - before) / floor_bytes, peak / floor_bytes);
    std::printf(
        "buffer:       longest append %.3f ms; longest take %.3f ms (mixer thread); hand-over %.3f "
        "ms\n",
        longest_append, longest_take, take_ms);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status;
  waitpid(pid, &status, 0);
}

struct RecordingFigures {
  double wall = 0, cpu = 0, rss_per_s = 0, floor_per_s = 0, stop_ms = 0;
  std::uint32_t mic_rate = 0;
  std::uint16_t mic_channels = 0;
};

// One recording of `seconds` once both sources deliver: CPU, memory and the stop.
RecordingFigures record_for(talko::AudioBackend& backend, double seconds) {
  RecordingFigures f;
  auto handle = talko::start_capture(backend);
  if (!handle) std::exit(1);
  talko::capture_test::wait_for_first_blocks({handle->mic_buf.get(), handle->sys_buf.get()});
  const long rss0 = rss_bytes();
  const std::size_t samples0 = handle->mic_buf->size() + handle->sys_buf->size();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu1 = cpu_seconds();
  const auto t1 = Clock::now();
  const long rss1 = rss_bytes();
  const std::size_t samples1 = handle->mic_buf->size() + handle->sys_buf->size();
  const auto f0 = Clock::now();
  const talko::CapturedAudio audio = talko::finish_capture(std::move(*handle));
  f.stop_ms = ms(Clock::now() - f0);
  f.wall = std::chrono::duration<double>(t1 - t0).count();
  f.cpu = cpu1 - cpu0;
  f.floor_per_s = 4.0 * static_cast<double>(samples1 - samples0) / f.wall;
  f.rss_per_s = static_cast<double>(rss1 - rss0) / f.wall;
  f.mic_rate = audio.mic_rate;
  f.mic_channels = audio.mic_channels;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  auto backend = talko::make_pulse_audio_backend();  // as the application makes it
  auto fine = talko::make_pulse_audio_backend(
      {.server = {}, .fragment = 20ms, .echo_cancellers = {}});  // the earlier choice
  talko::capture_test::TonePlayer speaker("speaker", 44100, {{440, 0.4}, {440, 0.4}}, 2 * seconds + 60);
  talko::capture_test::TonePlayer mic("micfeed", 48000, {{1000, 0.5}}, 2 * seconds + 60);
  std::this_thread::sleep_for(1s);

  const RecordingFigures app = record_for(*backend, seconds);
  const RecordingFigures c20 = record_for(*fine, seconds);
  std::printf("recording:    %.1f s, mic %u Hz x %u ch, system audio %u Hz mono\n", app.wall, app.mic_rate,
              app.mic_channels, talko::OUTPUT_RATE);
  std::printf("cpu:          %lld ms fragments (the app): %.3f s in %.1f s = %.2f %% of one core\n",
              static_cast<long long>(talko::PulseBackendOptions{}.fragment.count()), app.cpu, app.wall,
              100.0 * app.cpu / app.wall);
  std::printf(
      "cpu:          20 ms fragments:           %.3f s in %.1f s = %.2f %% of one core (the app is %.2f x "
      "this)\n",
      c20.cpu, c20.wall, 100.0 * c20.cpu / c20.wall, (app.cpu / app.wall) / (c20.cpu / c20.wall));
  std::printf("memory:       resident +%.0f bytes/s, floor (4 bytes/sample) %.0f bytes/s, ratio %.3f\n",
              app.rss_per_s, app.floor_per_s, app.rss_per_s / app.floor_per_s);
  std::printf("stop latency: %.2f ms after %.1f s of recording\n", app.stop_ms, app.wall);

  // Stops of short recordings, and stops right after the start (streams still opening).
  std::vector<double> running, at_start, starts;
  for (int i = 0; i < 20; ++i) {
    const auto s0 = Clock::now();
    auto h = talko::start_capture(*backend);
    starts.push_back(ms(Clock::now() - s0));
    if (!h) return 1;
    talko::capture_test::wait_for_first_blocks({h->mic_buf.get(), h->sys_buf.get()});
    std::this_thread::sleep_for(200ms);
    const auto s = Clock::now();
    talko::finish_capture(std::move(*h));
    running.push_back(ms(Clock::now() - s));
  }
  for (int i = 0; i < 20; ++i) {
    auto h = talko::start_capture(*backend);
    if (!h) return 1;
    const auto s = Clock::now();
    talko::finish_capture(std::move(*h));
    at_start.push_back(ms(Clock::now() - s));
  }
  const auto r = summarize(running), a = summarize(at_start), st = summarize(starts);
  std::printf("start:        start_capture returned after median %.2f ms, max %.2f ms (20 starts)\n",
              st.median, st.max);
  std::printf("stop latency: running streams: median %.2f ms, max %.2f ms (20 stops)\n", r.median, r.max);
  std::printf("stop latency: right after start: median %.2f ms, max %.2f ms (20 stops)\n", a.median, a.max);

  buffer_hour_in_child();
  return 0;
}
