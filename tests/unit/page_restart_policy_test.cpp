#include "lib/page_restart_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talko {
namespace {

using Action = PageRestartPolicy::Action;
using std::chrono::seconds;

std::vector<Action> crashes_at(PageRestartPolicy& policy, const std::vector<int>& at_seconds) {
  const auto start = PageRestartPolicy::Clock::time_point{} + std::chrono::hours(1);
  std::vector<Action> actions;
  for (int s : at_seconds) actions.push_back(policy.on_crash(start + seconds(s)));
  return actions;
}

TEST(PageRestartPolicy, ReloadsAFewTimesThenShowsTheErrorPageThenStops) {
  PageRestartPolicy policy;
  EXPECT_EQ(
      crashes_at(policy, {0, 1, 2, 3, 4, 5, 6, 7}),
      (std::vector{Action::reload_page, Action::reload_page, Action::reload_page, Action::show_error_page,
                   Action::show_error_page, Action::show_error_page, Action::give_up, Action::give_up}));
}

TEST(PageRestartPolicy, CrashesOlderThanTheWindowNoLongerCount) {
  PageRestartPolicy policy;
  // Three crashes, then a quiet minute: the page is loaded again as the first time.
  EXPECT_EQ(crashes_at(policy, {0, 10, 20, 80}), (std::vector{Action::reload_page, Action::reload_page,
                                                              Action::reload_page, Action::reload_page}));
  // 10 and 20 are still within a minute of 69; 0 is not.
  PageRestartPolicy other;
  EXPECT_EQ(crashes_at(other, {0, 10, 20, 59, 69}),
            (std::vector{Action::reload_page, Action::reload_page, Action::reload_page,
                         Action::show_error_page, Action::show_error_page}));
  // Exactly a minute later the first crash has left the window.
  PageRestartPolicy edge;
  EXPECT_EQ(crashes_at(edge, {0, 1, 2, 60}), (std::vector{Action::reload_page, Action::reload_page,
                                                          Action::reload_page, Action::reload_page}));
}

}  // namespace
}  // namespace talko
