#include "lib/recording_indicator.hpp"

#include <cmath>
#include <cstdio>

#include "lib/tray_menu.hpp"

namespace talko {

std::string recording_tooltip(double seconds, bool paused) {
  const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld", whole / 60, whole % 60);
  return std::string(paused ? "Talko — пауза " : "Talko — идёт запись ") + clock;
}

std::optional<SourceAlert> microphone_alert(SourceState state) {
  switch (state) {
    case SourceState::kSilent:
      return SourceAlert{"Микрофон не слышно",
                         "Talko записывает встречу, но микрофон молчит. Проверьте, что он включён."};
    case SourceState::kNone:
      return SourceAlert{"Микрофон не найден",
                         "Talko записывает встречу без микрофона: его нет или его не удалось открыть."};
    case SourceState::kLost:
      return SourceAlert{"Микрофон отключился",
                         "Микрофон пропал во время записи. Talko записывает встречу без него."};
    case SourceState::kOk:
      break;
  }
  return std::nullopt;
}

std::optional<SourceAlert> system_audio_alert(SourceState state) {
  switch (state) {
    case SourceState::kNone:
      return SourceAlert{"Звук компьютера не записывается", "Talko не смог начать запись звука компьютера."};
    case SourceState::kLost:
      return SourceAlert{"Звук компьютера не записывается", "Запись звука компьютера прервалась."};
    case SourceState::kOk:
    case SourceState::kSilent:
      break;
  }
  return std::nullopt;
}

RecordingIndicator::Changes RecordingIndicator::observe(const std::optional<RecordingStatus>& status,
                                                        bool window_focused) {
  Changes changes;
  if (status.has_value() != recording_) {
    recording_ = status.has_value();
    changes.recording = recording_;
    // Every recording starts from sources that are fine.
    mic_ = SourceState::kOk;
    system_ = SourceState::kOk;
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
  note(mic_, status->mic.state, microphone_alert(status->mic.state));
  note(system_, status->system.state, system_audio_alert(status->system.state));
  return changes;
}

}  // namespace talko
