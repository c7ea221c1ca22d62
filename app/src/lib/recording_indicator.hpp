#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/command_result.hpp"
#include "lib/meeting_watch.hpp"
#include "recording/recording.hpp"

namespace talko {

// A desktop notification: its title and its text.
struct SourceAlert {
  std::string summary;
  std::string body;
};

// "Talko — идёт запись MM:SS", or "Talko — пауза MM:SS" while paused (minutes go past 59 for
// long meetings).
std::string recording_tooltip(double seconds, bool paused = false);

// The notification for a source that has just turned into a problem (the one table of source
// warnings decides which states are); none for a state that is not.
std::optional<SourceAlert> source_alert(CaptureSource source, SourceState state);

// The notification after the app stopped a meeting on its own: why, and how its sending went
// (`outcome`, stop_record's answer; `kept`: a failed one left the meeting among the unsent).
SourceAlert auto_stop_alert(AutoStop why, const MeetingLimits& limits, const CommandResult& outcome,
                            bool kept);

// Decides what the desktop shows about a recording outside the page: the tray's recording look
// and its tooltip, a notification each time a source turns into a problem while the user is
// looking elsewhere, and one when the meeting seems over or nears its longest, and when the app
// is to stop it. Fed snapshots by the window's thread (a few times a second); it only compares,
// so a caller may feed it as often as it likes.
class RecordingIndicator {
 public:
  struct Changes {
    std::optional<bool> recording;       // the tray switches to (true) or from (false) its recording look
    std::optional<std::string> tooltip;  // the tray's tooltip changes to this
    std::vector<SourceAlert> alerts;     // notifications to send now
    std::optional<AutoStop> stop;        // stop and send the meeting now, once per recording
  };

  // `limits`: the ones the verdicts come from, for the notifications' texts.
  explicit RecordingIndicator(MeetingLimits limits = {}) : limits_(limits) {}

  // `status`: the running recording's, or nothing; `verdict`: what its quiet and length call
  // for. `window_focused`: the page is in front, so its own warning line is seen and no
  // notification is needed for a source. An event seen while the window is focused is not
  // notified later. The question whether the meeting is over and the length warning are told
  // whatever window is in front: the user is probably away.
  Changes observe(const std::optional<RecordingStatus>& status, bool window_focused,
                  const MeetingVerdict& verdict = {});

 private:
  MeetingLimits limits_;
  bool recording_ = false;
  std::string tooltip_;
  SourceState mic_ = SourceState::kOk;
  SourceState system_ = SourceState::kOk;
  bool quiet_prompt_ = false;
  bool length_warned_ = false;
  bool stop_asked_ = false;
};

}  // namespace talko
