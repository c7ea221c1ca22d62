/*
 * Computes each verdict afresh from the two clocks and the limits, remembering nothing between
 * looks.
 */
#include "lib/meeting_watch.hpp"

#include <algorithm>

namespace talko {

MeetingVerdict MeetingWatch::look(double seconds, double quiet_seconds) const noexcept {
  const auto reached = [](double value, std::chrono::seconds limit) {
    return limit != MeetingLimits::kNever && value >= static_cast<double>(limit.count());
  };
  // Quiet cannot reach back past keep(): 300 s of quiet at 1000 s, kept at 900 s, counts as 100 s.
  const double quiet = std::min(quiet_seconds, seconds - kept_at_);
  MeetingVerdict verdict;
  verdict.quiet_prompt = reached(quiet, limits_.quiet_prompt);
  verdict.length_warning = reached(seconds, limits_.length_warning);
  // Length is tested first, so it is the reason given when both limits are reached.
  if (reached(seconds, limits_.max_length)) {
    verdict.stop = AutoStop::kMaxLength;
  } else if (verdict.quiet_prompt && reached(quiet, limits_.quiet_prompt + limits_.quiet_stop)) {
    verdict.stop = AutoStop::kQuiet;
  }
  return verdict;
}

}  // namespace talko
