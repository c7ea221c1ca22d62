#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

 private:
  std::string index_;
};

// The daemon's process id.
pid_t daemon_pid();

struct ToneChannel {
  double hz;
  double amplitude;  // peak, of a full-scale 1.0
};

// Plays a sine per channel into a sink (through pacat) for as long as the object lives.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, std::uint32_t rate, std::vector<ToneChannel> channels,
             double seconds = 30);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  pid_t pid_ = -1;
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

}  // namespace talko::capture_test
