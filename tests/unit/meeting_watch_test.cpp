// When a meeting seems over or too long: the question after the quiet, the stop after more of it,
// "go on" counting the quiet anew, and the length's warning and stop.
#include "lib/meeting_watch.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace talko {
namespace {

using namespace std::chrono_literals;

TEST(MeetingWatch, QuietAsksThenStopsAndTheLengthWarnsThenStops) {
  struct Step {
    std::optional<double> keep_at;  // the user says "go on" at this time first
    double seconds, quiet;
    MeetingVerdict verdict;
  };
  constexpr MeetingVerdict kNothing{}, kAsk{.quiet_prompt = true};
  constexpr MeetingVerdict kQuietStop{.quiet_prompt = true, .stop = AutoStop::kQuiet};
  const Step steps[] = {
      {{}, 9.9, 9.9, kNothing},
      {{}, 10, 10, kAsk},
      {{}, 29.9, 29.9, kAsk},
      {{}, 30, 30, kQuietStop},
      {{}, 40, 9, kNothing},  // a sound nine seconds ago
      {35.0, 40, 40, kNothing},
      {{}, 44.9, 44.9, kNothing},  // the quiet counts from the "go on", not from the last sound
      {{}, 45, 45, kAsk},
      {{}, 65, 65, kQuietStop},
      {{}, 70, 0, kNothing},
      {{}, 100, 0, {.length_warning = true}},
      {{}, 119, 25, {.quiet_prompt = true, .length_warning = true}},
      {{}, 120, 0, {.length_warning = true, .stop = AutoStop::kMaxLength}},
      {{}, 130, 130, {.quiet_prompt = true, .length_warning = true, .stop = AutoStop::kMaxLength}},
  };
  MeetingWatch watch({.quiet_prompt = 10s, .quiet_stop = 20s, .length_warning = 100s, .max_length = 120s});
  for (const Step& s : steps) {
    if (s.keep_at) watch.keep(*s.keep_at);
    EXPECT_EQ(watch.look(s.seconds, s.quiet), s.verdict) << s.seconds << " s, " << s.quiet << " s quiet";
  }
}

TEST(MeetingWatch, WithoutLimitsNothingIsEverCalledFor) {
  EXPECT_EQ(MeetingWatch().look(1e9, 1e9), MeetingVerdict{});
}

}  // namespace
}  // namespace talko
