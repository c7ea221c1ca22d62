/*
 * Turns each look at the recording into told alerts, a stop when one is due, and tray changes for
 * the caller. Looks without a recording reach decide_ too. After a stop, the callback compares
 * unsent counts to word the last notice.
 */
#include "lib/meeting_watcher.hpp"

#include <utility>

#include "lib/commands.hpp"

namespace talko {

MeetingWatcher::MeetingWatcher(AppState& state, StopNow stop_now, Tell tell)
    : state_(state), stop_now_(std::move(stop_now)), tell_(std::move(tell)), decide_(state.limits) {}

MeetingWatcher::TrayChanges MeetingWatcher::look(bool window_focused) {
  // A copy: the slot's lock is released before tell_ and stop_now_ run, so a stop can take it.
  const auto watched = watched_recording(state_);
  auto changes = watched ? decide_.observe(watched->status, window_focused, watched->verdict)
                         : decide_.observe(std::nullopt, window_focused);
  for (const SourceAlert& alert : changes.alerts) tell_(alert, Notice::kWhileRecording);
  if (changes.stop) stop(*changes.stop);
  return {std::move(changes.recording), std::move(changes.tooltip)};
}

void MeetingWatcher::stop(AutoStop why) {
  // A send that fails keeps the meeting among the unsent: the store grows by it.
  const std::size_t unsent_before = state_.unsent.size();
  // May run after look() has returned, on another thread, hence the captures by value.
  stop_now_([this, why, unsent_before](CommandResult outcome) {
    const bool kept = state_.unsent.size() > unsent_before;
    tell_(auto_stop_alert(why, state_.limits, outcome, kept), Notice::kStopped);
  });
}

}  // namespace talko
