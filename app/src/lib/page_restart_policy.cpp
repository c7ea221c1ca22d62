/*
 * Keeps recent crash times, oldest first, and picks the action from how many are left.
 */
#include "lib/page_restart_policy.hpp"

namespace talko {

PageRestartPolicy::Action PageRestartPolicy::on_crash(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  recent_.push_back(now);
  // This crash is included: 1 to 3 reload, 4 to 6 show the error page, the 7th gives up.
  const auto count = static_cast<int>(recent_.size());
  if (count <= kPageReloads) return Action::reload_page;
  if (count <= kPageReloads + kErrorPageLoads) return Action::show_error_page;
  return Action::give_up;
}

}  // namespace talko
