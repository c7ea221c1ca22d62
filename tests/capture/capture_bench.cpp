// Figures of the capture session on a real sound server (run it under with_pulse.sh):
//   - CPU used while recording, as a share of one core, and how often each stream's libpulse
//     loop thread woke, with players buffering 500 ms and 20 ms (a call app's; the sink renders,
//     and its monitor delivers, that much more often), for the loop as the app runs it (taking
//     in rounds) and taking each packet as it comes, side by side;
//   - start: how long start_capture holds its caller (it chooses the microphone on that thread);
//   - stop latency: from the finish_capture call to its return;
//   - memory growth per recorded second while the buffers are taken as the mixer takes them,
//     against the 4 bytes per sample recorded, and for an hour's worth of blocks the buffer's
//     peak, its longest append and its hand-over.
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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_audio_backend.hpp"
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

// Context switches (each a wake-up) and CPU seconds of the libpulse loop threads, and how many
// there are: ours ("pulse-loop") or pa_threaded_mainloop's ("threaded-ml").
struct LoopWakeups {
  long switches = 0;
  double cpu = 0;
  int threads = 0;
};
LoopWakeups loop_wakeups() {
  LoopWakeups w;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    bool loop = false;
    long switches = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) {
        loop = line.find("pulse-loop") != std::string::npos || line.find("threaded-ml") != std::string::npos;
      } else if (line.find("ctxt_switches:") != std::string::npos) {
        switches += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
    if (loop) {
      w.switches += switches;
      ++w.threads;
      // Time on a CPU in nanoseconds, the first figure of schedstat (finer than stat's ticks).
      std::ifstream schedstat(task.path() / "schedstat");
      double ns = 0;
      schedstat >> ns;
      w.cpu += ns / 1e9;
    }
  }
  return w;
}

struct RecordingFigures {
  double wall = 0, cpu = 0, rss_per_s = 0, floor_per_s = 0, stop_ms = 0;
  double wakeups_per_stream_s = 0, loop_cpu = 0;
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
  const LoopWakeups w0 = loop_wakeups();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::size_t taken = 0;
  {
    // As the recording's mixer does: the buffers are taken every 100 ms, so the sound server's
    // threads append to short buffers and never pay for one that grows for the whole meeting.
    std::vector<float> round;
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
      std::this_thread::sleep_for(100ms);
      for (talko::SampleBuffer* buf : {handle->mic_buf.get(), handle->sys_buf.get()}) {
        buf->take_into(round);
        taken += round.size();
      }
    }
  }
  const double cpu1 = cpu_seconds();
  const auto t1 = Clock::now();
  const LoopWakeups w1 = loop_wakeups();
  const long rss1 = rss_bytes();
  const std::size_t samples1 = taken + handle->mic_buf->size() + handle->sys_buf->size();
  const auto f0 = Clock::now();
  const talko::CapturedAudio audio = talko::finish_capture(std::move(*handle));
  f.stop_ms = ms(Clock::now() - f0);
  f.wall = std::chrono::duration<double>(t1 - t0).count();
  f.cpu = cpu1 - cpu0;
  // Two streams, each with its loop; a stream's follower thread adds none while nothing changes.
  if (w1.threads > 0)
    f.wakeups_per_stream_s = static_cast<double>(w1.switches - w0.switches) / w1.threads / f.wall;
  f.loop_cpu = w1.cpu - w0.cpu;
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
  auto each_packet = talko::make_pulse_audio_backend(
      {.server = {}, .fragment = 40ms, .take_in_every = 0ms, .echo_cancellers = {}});
  talko::capture_test::TonePlayer speaker("speaker", 44100, {{440, 0.4}, {440, 0.4}}, 4 * seconds + 60);
  talko::capture_test::TonePlayer mic("micfeed", 48000, {{1000, 0.5}}, 4 * seconds + 60);
  std::this_thread::sleep_for(1s);

  const long rounds_ms = talko::PulseBackendOptions{}.take_in_every.count();
  const auto print_cpu = [&](const char* players, const char* how, const RecordingFigures& f) {
    std::printf(
        "cpu:          players buffering %s, %s: %.2f %% of one core (loop threads %.2f %%), %.0f wake-ups/s "
        "per stream\n",
        players, how, 100.0 * f.cpu / f.wall, 100.0 * f.loop_cpu / f.wall, f.wakeups_per_stream_s);
  };
  const std::string rounds = "in rounds of " + std::to_string(rounds_ms) + " ms (the app)";
  const auto print_pair = [&](const char* players, const RecordingFigures& app,
                              const RecordingFigures& before) {
    print_cpu(players, rounds.c_str(), app);
    print_cpu(players, "each packet as it comes      ", before);
    std::printf("cpu:          players buffering %s: the app is %.2f x the CPU, %.2f x the loop threads'\n",
                players, (app.cpu / app.wall) / (before.cpu / before.wall), app.loop_cpu / before.loop_cpu);
  };
  // Interleaved, so a machine busy with other work weighs on both alike.
  const RecordingFigures app = record_for(*backend, seconds);
  const RecordingFigures packets = record_for(*each_packet, seconds);
  RecordingFigures app_call, packets_call;
  {
    // A call app's buffering on both sinks: they now render every few milliseconds.
    talko::capture_test::TonePlayer call_speaker("speaker", 48000, {{660, 0.2}, {660, 0.2}}, 2 * seconds + 30,
                                                 20);
    talko::capture_test::TonePlayer call_mic("micfeed", 48000, {{1500, 0.2}}, 2 * seconds + 30, 20);
    std::this_thread::sleep_for(1s);
    app_call = record_for(*backend, seconds);
    packets_call = record_for(*each_packet, seconds);
  }
  std::printf("recording:    %.1f s, mic %u Hz x %u ch, system audio %u Hz mono\n", app.wall, app.mic_rate,
              app.mic_channels, talko::OUTPUT_RATE);
  print_pair("500 ms", app, packets);
  print_pair(" 20 ms", app_call, packets_call);
  std::printf(
      "memory:       resident +%.0f bytes/s with the buffers taken every 100 ms, against %.0f bytes/s "
      "recorded (4 bytes/sample): ratio %.3f\n",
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
