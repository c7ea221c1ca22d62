#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "lib/app_state.hpp"
#include "lib/command_result.hpp"
#include "lib/recording_indicator.hpp"

namespace talko {

// Acts on what the running meeting calls for, the same in every front end: it tells the user when
// a source turns into a problem, when the meeting seems over and when it nears its longest, and at
// the quiet stop or the longest length it stops and sends the meeting through the front end's own
// stop ("stop now, as the stop button would"), then tells how that went. The decisions are
// RecordingIndicator's and MeetingWatch's; this only looks and acts.
//
// Threads: look() is called by one thread at a time, every kLookInterval (the window's main loop,
// or the command line's watch thread). `stop_now` is called on that thread, at most once per
// recording, and calls its `done` exactly once with stop_record's answer, on any thread. `tell` is
// called on look()'s thread and on the thread `done` runs on. The state, and this watcher, outlive
// every stop it started.
class MeetingWatcher {
 public:
  // Often enough that a tooltip's seconds never skip and a new problem is told within a fraction
  // of a second; each look costs a lock held for a copy and a few atomic reads.
  static constexpr std::chrono::milliseconds kLookInterval{250};

  using StopNow = std::function<void(Reply done)>;
  // kWhileRecording: a source, the quiet question or the length warning; kStopped: the app stopped
  // the meeting on its own, and how its sending went.
  enum class Notice { kWhileRecording, kStopped };
  using Tell = std::function<void(const SourceAlert& alert, Notice notice)>;

  MeetingWatcher(AppState& state, StopNow stop_now, Tell tell);
  MeetingWatcher(const MeetingWatcher&) = delete;
  MeetingWatcher& operator=(const MeetingWatcher&) = delete;

  // What the tray shows, when it changes.
  struct TrayChanges {
    std::optional<bool> recording;       // to (true) or from (false) its recording look
    std::optional<std::string> tooltip;  // the tooltip changes to this
  };

  // Looks once and acts. `window_focused`: the front end's window is in front and shows the
  // sources' warnings itself, so they are not told (false where there is no window).
  TrayChanges look(bool window_focused);

 private:
  void stop(AutoStop why);

  AppState& state_;
  StopNow stop_now_;
  Tell tell_;
  RecordingIndicator decide_;
};

}  // namespace talko
