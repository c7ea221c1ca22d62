/*
 * Drives a running sound server from tests and measures what was recorded. Short commands go
 * through a shell and must exit with zero, while players and loopbacks run as child processes
 * whose pid is kept until they are signalled and reaped. Sample files, captured stderr and the
 * server's pid file share one scratch directory. The measuring functions at both ends of the
 * signal path are plain arithmetic on interleaved floats and need no server.
 */
#include "pulse_test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

extern char** environ;

namespace talko::capture_test {

std::string runtime_dir() {
  const char* dir = std::getenv("TALKO_TEST_RUNTIME_DIR");
  return dir ? dir : "/tmp";
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run: " << command;
    return out;
  }
  std::array<char, 512> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // pclose waits for the shell and gives its wait status, so a command that exits with 1 shows up
  // here as 256.
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

LoadedModule::LoadedModule(const std::string& name_and_args) {
  index_ = run("pactl load-module " + name_and_args);
  while (!index_.empty() && (index_.back() == '\n' || index_.back() == ' ')) index_.pop_back();
}

LoadedModule::~LoadedModule() { unload(); }

void LoadedModule::unload() {
  // An empty index means nothing is left to unload: the load printed none, a test already unloaded
  // by hand, or forget() was called. This is what lets the destructor call unload unconditionally.
  if (index_.empty()) return;
  run("pactl unload-module " + index_);
  index_.clear();
}

pid_t spawn(const std::vector<std::string>& args) {
  // posix_spawnp takes writable char pointers, so argv points into this copy, which must not
  // change until the call returns. args needs at least the program name.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << args.front();
    return -1;
  }
  return pid;
}

void end_process(pid_t pid) {
  // spawn answers -1 on failure, and kill would take -1 as every process it may signal and 0 as
  // the test's own process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  // Reaps the child so no zombie stays; blocks until the program has really exited.
  waitpid(pid, &status, 0);
}

pid_t add_pipewire_microphone() {
  const pid_t loopback =
      spawn({"pw-loopback", "--name", "micdev", "--capture-props=media.class=Audio/Sink node.name=micfeed",
             "--playback-props=media.class=Audio/Source node.name=virtmic"});
  for (int i = 0; i < 250 && run("pactl list short sources").find("virtmic") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return loopback;
}

void wait_for_first_blocks(std::initializer_list<const SampleBuffer*> buffers) {
  for (int i = 0; i < 500 && std::ranges::any_of(buffers, [](auto* b) { return b->size() == 0; }); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

pid_t daemon_pid() {
  pid_t pid = -1;
  std::ifstream server(runtime_dir() + "/server.pid");
  // A number in server.pid wins over pulse/pid. With neither file present the reads leave pid
  // alone and the answer is -1.
  if (server >> pid) return pid;
  std::ifstream in(runtime_dir() + "/pulse/pid");
  in >> pid;
  return pid;
}

void restart_server() {
  const char* command = std::getenv("TALKO_TEST_SERVER_RESTART");
  // Returns from this helper only, before a null pointer becomes a string; the calling test
  // carries on with the failure recorded.
  ASSERT_NE(command, nullptr) << "run under with_pulse.sh or with_pipewire.sh";
  run(command);
}

void start_server() {
  const char* command = std::getenv("TALKO_TEST_SERVER_START");
  ASSERT_NE(command, nullptr) << "run under with_pulse.sh --server-later or with_pipewire.sh --server-later";
  run(command);
}

double tone_level(std::span<const float> interleaved, std::size_t channels, std::size_t channel,
                  double frame_rate, double hz, std::size_t first, std::size_t count) {
  const std::size_t frames = interleaved.size() / channels;
  if (first >= frames) return 0;
  // Cannot underflow, as first is below frames here; a range past the end is cut to what was
  // recorded.
  count = std::min(count, frames - first);
  if (count == 0) return 0;
  const double w = 2 * std::numbers::pi * hz / frame_rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    const double s0 = interleaved[i * channels + channel] + coeff * s1 - s2;
    // s2 has to take the old s1 before s1 is overwritten.
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // A sine of peak A over N frames gives a root of about A * N / 2: 0.5 over 4800 frames gives
  // 1200, and 2 * 1200 / 4800 is 0.5 again. The max keeps a power rounded just below zero from
  // becoming NaN.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

std::vector<float> TonePlayer::tones(std::uint32_t rate, const std::vector<ToneChannel>& channels,
                                     double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples(frames * channels.size());
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const double t = static_cast<double>(i) / rate;
      samples[i * channels.size() + c] =
          static_cast<float>(channels[c].amplitude * std::sin(2 * std::numbers::pi * channels[c].hz * t));
    }
  }
  return samples;
}

TonePlayer::TonePlayer(const std::string& sink, std::uint32_t rate, std::vector<ToneChannel> channels,
                       double seconds, int latency_msec)
    : player_(sink, rate, channels.size(), tones(rate, channels, seconds), latency_msec) {}

SamplePlayer::SamplePlayer(const std::string& sink, std::uint32_t rate, std::size_t channels,
                           std::span<const float> interleaved, int latency_msec) {
  static int serial = 0;
  const std::string path = runtime_dir() + "/samples" + std::to_string(++serial) + ".raw";
  {
    // The inner block closes the stream, so the samples are on disk before pacat opens the path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(interleaved.data()),
              static_cast<std::streamsize>(interleaved.size() * 4));
  }
  // A generous playback buffer by default: on a busy machine a 20 ms one runs dry, and the gaps
  // would be recorded as silence that is not the capture's fault.
  std::vector<std::string> args = {"pacat",
                                   "--playback",
                                   "--raw",
                                   "--format=float32le",
                                   "--rate=" + std::to_string(rate),
                                   "--channels=" + std::to_string(channels),
                                   "--latency-msec=" + std::to_string(latency_msec),
                                   "--device=" + sink,
                                   path};
  pid_ = spawn(args);
}

SamplePlayer::~SamplePlayer() { end_process(pid_); }

StderrCapture::StderrCapture() {
  static int serial = 0;
  path_ = runtime_dir() + "/stderr" + std::to_string(++serial) + ".txt";
  // Text buffered earlier belongs to the old stderr, so it goes out before the descriptor is
  // swapped.
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  // The real stderr is back by now, so the text written below reaches it and not the file.
  close(saved_);
  // Show what was captured, so a failing run still tells its story.
  const std::string captured = text();
  std::fwrite(captured.data(), 1, captured.size(), stderr);
}

std::string StderrCapture::text() const {
  // Pushes buffered output into the file first; each call then reads it whole from the start.
  std::fflush(stderr);
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> StderrCapture::lines() const {
  std::vector<std::string> out;
  std::stringstream ss(text());
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

ToneMeasure measure_tone(std::span<const float> interleaved, std::size_t channels, std::size_t channel,
                         double frame_rate) {
  const auto window = static_cast<std::size_t>(frame_rate / 10);
  const std::size_t frames = interleaved.size() / channels;
  std::vector<double> hz, rms;
  for (std::size_t start = 0; start + window <= frames; start += window) {
    double sum = 0;
    std::size_t crossings = 0;
    for (std::size_t i = start; i < start + window; ++i) {
      const double x = interleaved[i * channels + channel];
      sum += x * x;
      if (i > start) {
        const double prev = interleaved[(i - 1) * channels + channel];
        if ((prev >= 0) != (x >= 0)) ++crossings;
      }
    }
    const double r = std::sqrt(sum / static_cast<double>(window));
    if (r < 0.02) continue;
    rms.push_back(r);
    // A sine crosses zero twice a period, and a window compares window - 1 pairs. 1000 Hz at 48000
    // gives about 200 crossings in 4800 frames: 100 * 48000 / 4799 is about 1000.2.
    hz.push_back(static_cast<double>(crossings) / 2.0 * frame_rate / static_cast<double>(window - 1));
  }
  ToneMeasure m;
  m.tone_windows = hz.size();
  if (hz.empty()) return m;
  // Only the middle element needs its sorted place; with an even count it is the upper of the two.
  // The median keeps a window cut by the tone's start or end from shifting the result.
  std::ranges::nth_element(hz, hz.begin() + static_cast<std::ptrdiff_t>(hz.size() / 2));
  std::ranges::nth_element(rms, rms.begin() + static_cast<std::ptrdiff_t>(rms.size() / 2));
  m.hz = hz[hz.size() / 2];
  m.rms = rms[rms.size() / 2];
  return m;
}

}  // namespace talko::capture_test
