#include "lib/recording_indicator.hpp"

#include <cmath>
#include <cstdio>

#include "lib/tray_menu.hpp"
#include "lib/user_texts.hpp"

namespace talko {

// Minutes are not carried into hours: 3725.9 seconds gives "62:05". Zero or negative time shows as
// "00:00".
std::string recording_tooltip(double seconds, bool paused) {
  const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld", whole / 60, whole % 60);
  return std::string(paused ? "Talko — пауза " : "Talko — идёт запись ") + clock;
}

std::optional<SourceAlert> source_alert(CaptureSource source, SourceState state) {
  const SourceWarningRow* row = source_warning(source, state);
  if (!row) return std::nullopt;
  return SourceAlert{std::string(row->summary), std::string(row->body)};
}

namespace {

SourceAlert alert_of(MeetingNotice notice, const MeetingLimits& limits, std::string_view error = {}) {
  auto text = user_text(notice, limits, error);
  return {std::move(text.summary), std::move(text.body)};
}

}  // namespace

// A success is reported as sent whatever `kept` says. The error text is read only past that check,
// because outcome.error() may be used only when there is no value.
SourceAlert auto_stop_alert(AutoStop why, const MeetingLimits& limits, const CommandResult& outcome,
                            bool kept) {
  const bool quiet = why == AutoStop::kQuiet;
  if (outcome.has_value())
    return alert_of(quiet ? MeetingNotice::kQuietStopSent : MeetingNotice::kMaxLengthSent, limits);
  if (kept)
    return alert_of(quiet ? MeetingNotice::kQuietStopUnsent : MeetingNotice::kMaxLengthUnsent, limits,
                    outcome.error());
  return alert_of(quiet ? MeetingNotice::kQuietStopLost : MeetingNotice::kMaxLengthLost, limits,
                  outcome.error());
}

RecordingIndicator::Changes RecordingIndicator::observe(const std::optional<RecordingStatus>& status,
                                                        bool window_focused, const MeetingVerdict& verdict) {
  Changes changes;
  if (status.has_value() != recording_) {
    recording_ = status.has_value();
    changes.recording = recording_;
    // Every recording starts from sources that are fine, and from nothing told of its length.
    mic_ = SourceState::kOk;
    system_ = SourceState::kOk;
    quiet_prompt_ = length_warned_ = stop_asked_ = false;
  }
  std::string tooltip =
      status ? recording_tooltip(status->seconds, status->paused) : std::string(kTrayTooltip);
  if (tooltip != tooltip_) {
    tooltip_ = tooltip;
    changes.tooltip = std::move(tooltip);
  }
  if (!status) return changes;

  // One notification per change into a problem: a source that stays silent is not repeated,
  // one that recovers and fails again is told again.
  auto note = [&](SourceState& seen, SourceState now, std::optional<SourceAlert> alert) {
    if (now == seen) return;
    seen = now;
    if (alert && !window_focused) changes.alerts.push_back(std::move(*alert));
  };
  note(mic_, status->mic.state, source_alert(CaptureSource::kMicrophone, status->mic.state));
  note(system_, status->system.state, source_alert(CaptureSource::kSystemAudio, status->system.state));

  // Asked once each time the quiet reaches the question (sound or "go on" ends it); the
  // length is warned of once.
  if (verdict.quiet_prompt && !quiet_prompt_)
    changes.alerts.push_back(alert_of(MeetingNotice::kQuietPrompt, limits_));
  quiet_prompt_ = verdict.quiet_prompt;
  if (verdict.length_warning && !length_warned_) {
    length_warned_ = true;
    changes.alerts.push_back(alert_of(MeetingNotice::kLengthWarning, limits_));
  }
  if (verdict.stop && !stop_asked_) {
    stop_asked_ = true;
    changes.stop = verdict.stop;
  }
  return changes;
}

}  // namespace talko
