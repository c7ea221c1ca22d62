#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The notification for a source that has just turned silent, none or lost; none for "ok" (and
// for quiet system audio, which is never a problem).
std::optional<SourceAlert> microphone_alert(SourceState state);
std::optional<SourceAlert> system_audio_alert(SourceState state);

// Decides what the desktop shows about a recording outside the page: the tray's recording look
// and its tooltip, and a notification each time a source turns into a problem while the user
// is looking elsewhere. Fed snapshots by the window's thread (a few times a second); it only
// compares, so a caller may feed it as often as it likes.
class RecordingIndicator {
 public:
  struct Changes {
    std::optional<bool> recording;       // the tray switches to (true) or from (false) its recording look
    std::optional<std::string> tooltip;  // the tray's tooltip changes to this
    std::vector<SourceAlert> alerts;     // notifications to send now
  };

  // `status`: the running recording's, or nothing. `window_focused`: the page is in front, so
  // its own warning line is seen and no notification is needed. An event seen while the window
  // is focused is not notified later.
  Changes observe(const std::optional<RecordingStatus>& status, bool window_focused);

 private:
  bool recording_ = false;
  std::string tooltip_;
  SourceState mic_ = SourceState::kOk;
  SourceState system_ = SourceState::kOk;
};

}  // namespace talko
