#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// A click train played into sinks of the test's sound server, with the moment each click is
// heard by the server's own account, for judging where a recording put it.
namespace talko::capture_test {

using SteadyClock = std::chrono::steady_clock;

// When the clicks are due: one every 1 to 3 s (uneven, so a click can never be mistaken for its
// neighbour), from `first` on, `count` of them.
std::vector<SteadyClock::time_point> click_schedule(SteadyClock::time_point first, std::size_t count);

// Plays a 5 ms click of `hz` into `sink` at each scheduled moment, on a thread of its own, until
// the schedule ends or the object is destroyed. Each click goes into the stream where the
// server's latency says it will be played at its due time; played() then holds that estimate,
// or nothing for a click that was due before the stream could take it.
class ClickPlayer {
 public:
  static constexpr double kAmplitude = 0.5;

  ClickPlayer(std::string sink, double hz, std::vector<SteadyClock::time_point> schedule);
  ~ClickPlayer();
  ClickPlayer(const ClickPlayer&) = delete;
  ClickPlayer& operator=(const ClickPlayer&) = delete;

  // Ends the playing now (the server may be going away); what was played stays.
  void stop();
  // Once stopped: the moment each click of the schedule was played, by index.
  const std::vector<std::optional<SteadyClock::time_point>>& played() const { return played_; }

 private:
  void play(std::stop_token stop);

  std::string sink_;
  double hz_;
  std::vector<SteadyClock::time_point> schedule_;
  std::vector<std::optional<SteadyClock::time_point>> played_;
  std::jthread thread_;
};

// Where the clicks of one frequency start in a mono recording, in seconds from its first sample:
// the envelope of that frequency (5 ms windows) crossing half its largest value, one onset per
// 0.5 s at most.
std::vector<double> click_onsets(std::span<const float> mono, double rate, double hz);

// How the clicks of one player landed in the recording.
struct ClickPlacement {
  std::size_t played = 0;                    // clicks played while the recording ran
  std::vector<std::optional<double>> error;  // per click: where it landed minus when it was played (s)
  double median_error = 0;                   // over the clicks found
  std::size_t found = 0;
};

// Pairs each played click (by the recording's start, `origin`) with the onset nearest to its
// due place plus the offset that most clicks share (so a source shifted by a second is still
// measured, not lost); onsets more than `window` s from that are not this click's.
ClickPlacement place_clicks(const std::vector<std::optional<SteadyClock::time_point>>& played,
                            SteadyClock::time_point origin, double recorded_seconds,
                            const std::vector<double>& onsets, double window = 0.1);

}  // namespace talko::capture_test
