#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "recording/sample_buffer.hpp"

// Helpers for tests against the private PulseAudio daemon that with_pulse.sh starts.
namespace talko::capture_test {

// The scratch directory with_pulse.sh made for this run (also the daemon's runtime dir).
std::string runtime_dir();

// Runs a shell command; answers its standard output, or fails the test if it exits non-zero.
std::string run(const std::string& command);

// Loads a module into the daemon and unloads it when destroyed (if still loaded).
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& name_and_args);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  void unload();
  // The server that had it is gone (killed and started again), and the module with it.
  void forget() { index_.clear(); }

 private:
  std::string index_;
};

// Starts a program (searched on PATH) with the test's environment; its pid, or -1 and a failure.
pid_t spawn(const std::vector<std::string>& args);
// Ends a program started by spawn: SIGTERM, then waits for it.
void end_process(pid_t pid);

// Makes the microphone "virtmic" on a PipeWire server, fed by the "micfeed" sink, as a headset
// plugged in mid-meeting appears; answers the loopback's pid (end it with end_process) once the
// server lists the source.
pid_t add_pipewire_microphone();

// A null sink's monitor starts delivering to a new stream only after up to a second or two (a
// real device delivers at once). Waits, up to 5 s, until every buffer has had its first block, so
// a recording of a given length holds about that much sound to judge.
void wait_for_first_blocks(std::initializer_list<const SampleBuffer*> buffers);

// The sound server's process id (the PulseAudio daemon, or pipewire-pulse).
pid_t daemon_pid();

// Kills the sound server and starts it again with the harness's devices; returns once it
// answers. Players and loaded modules of the old server are gone.
void restart_server();

// Starts the sound server that with_pulse.sh or with_pipewire.sh --server-later left for later,
// with the harness's devices; returns once it answers.
void start_server();

struct ToneChannel {
  double hz;
  double amplitude;  // peak, of a full-scale 1.0
};

// Plays interleaved float samples into a sink (through pacat) for as long as the object lives,
// with `latency_msec` of playback buffer (a call app keeps about 20 ms, which sets how often the
// sink renders and so how often its monitor delivers).
class SamplePlayer {
 public:
  SamplePlayer(const std::string& sink, std::uint32_t rate, std::size_t channels,
               std::span<const float> interleaved, int latency_msec = 500);
  ~SamplePlayer();
  SamplePlayer(const SamplePlayer&) = delete;
  SamplePlayer& operator=(const SamplePlayer&) = delete;

 private:
  pid_t pid_ = -1;
};

// Plays a sine per channel into a sink (through pacat) for as long as the object lives.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, std::uint32_t rate, std::vector<ToneChannel> channels,
             double seconds = 30, int latency_msec = 500);

 private:
  static std::vector<float> tones(std::uint32_t rate, const std::vector<ToneChannel>& channels,
                                  double seconds);
  SamplePlayer player_;
};

// Redirects this process's standard error into a file while alive.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text() const;
  std::vector<std::string> lines() const;

 private:
  std::string path_;
  int saved_ = -1;
};

// What one channel holds, judged in 100 ms windows: windows quieter than an RMS of 0.02 (gaps,
// the start before the tone arrived) are left out; frequency by zero crossings and level by RMS
// are the medians over the others.
struct ToneMeasure {
  double hz = 0;
  double rms = 0;
  std::size_t tone_windows = 0;
};
ToneMeasure measure_tone(std::span<const float> interleaved, std::size_t channels, std::size_t channel,
                         double frame_rate);

// The level of one frequency in one channel over frames [first, first + count): the peak
// amplitude a sine of that frequency would need to carry the same energy (Goertzel).
double tone_level(std::span<const float> interleaved, std::size_t channels, std::size_t channel,
                  double frame_rate, double hz, std::size_t first, std::size_t count);

}  // namespace talko::capture_test
