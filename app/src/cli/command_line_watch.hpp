#pragma once

#include <mutex>
#include <thread>

#include "lib/app_state.hpp"
#include "lib/meeting_watcher.hpp"

namespace talko::cli {

// The meeting's watch for a command-line front end, which has no main loop to look from: a
// MeetingWatcher looked through on a thread of its own every kLookInterval, from construction
// until destruction. Its notices go to stderr, one line each, prefixed "talko COMMAND: ".
// `stop_now` is MeetingWatcher's: called on the watch thread, it stops the meeting as the front
// end's own stop does. Destroying this joins the thread; a stop whose `done` has not yet run must
// have been waited for first (the done tells through this object).
class CommandLineWatch {
 public:
  CommandLineWatch(AppState& state, const char* command, MeetingWatcher::StopNow stop_now);
  CommandLineWatch(const CommandLineWatch&) = delete;
  CommandLineWatch& operator=(const CommandLineWatch&) = delete;

 private:
  void tell(const SourceAlert& alert, MeetingWatcher::Notice notice);

  const char* command_;
  std::mutex print_;
  MeetingWatcher watcher_;
  std::jthread thread_;  // last: it starts once everything it uses is there, and stops first
};

}  // namespace talko::cli
