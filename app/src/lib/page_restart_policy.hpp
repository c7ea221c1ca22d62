#pragma once

#include <chrono>
#include <deque>

namespace talko {

// What the window does each time its page's web process ends without being asked to: the page
// is loaded again a few times, since a meeting may be running behind it and the page is the
// only way to stop and send it; when that keeps failing within a short time, a plain error page
// (which can still stop and send) takes its place; past that nothing more is tried, so a
// process that dies at once cannot keep the machine busy relaunching it. Crashes that are older
// than the window no longer count.
class PageRestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { reload_page, show_error_page, give_up };

  static constexpr int kPageReloads = 3;
  static constexpr int kErrorPageLoads = 3;
  static constexpr Clock::duration kWindow = std::chrono::seconds(60);

  Action on_crash(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

}  // namespace talko
