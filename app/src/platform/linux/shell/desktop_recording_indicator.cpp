#include "platform/linux/shell/desktop_recording_indicator.hpp"

#include "lib/app_state.hpp"
#include "lib/build_config.hpp"
#include "lib/commands.hpp"
#include "lib/recording_indicator.hpp"
#include "lib/tray_menu.hpp"
#include "platform/linux/session/desktop_notifier.hpp"
#include "platform/linux/shell/page_stop.hpp"
#include "platform/linux/shell/tray_status_notifier.hpp"

namespace talko {
namespace {

// Often enough that the tooltip's seconds never skip and a new problem is told within a
// fraction of a second; each look costs a lock held for a copy and a few atomic reads.
constexpr guint kLookInterval_ms = 250;

struct Indicator {
  AppState& state;
  TrayIcon& tray;
  GtkWindow* window;
  PageStop& stop;
  DesktopNotifier notifier;
  RecordingIndicator decide;
};

void stop_and_tell(Indicator* self, AutoStop why) {
  const std::size_t unsent_before = self->state.unsent.size();
  self->stop.request([self, why, unsent_before](const CommandResult& outcome) {
    const bool kept = self->state.unsent.size() > unsent_before;
    const SourceAlert alert = auto_stop_alert(why, self->state.limits, outcome, kept);
    self->notifier.notify(alert.summary, alert.body);
  });
}

gboolean look(gpointer data) {
  auto* self = static_cast<Indicator*>(data);
  const auto watched = watched_recording(self->state);
  auto changes =
      watched ? self->decide.observe(watched->status, gtk_window_is_active(self->window), watched->verdict)
              : self->decide.observe(std::nullopt, gtk_window_is_active(self->window));
  if (changes.recording) {
    self->tray.show_recording(*changes.recording);
    const std::string title(*changes.recording ? kRecordingTitle : config::WINDOW_TITLE);
    gtk_window_set_title(self->window, title.c_str());
  }
  if (changes.tooltip) self->tray.set_tooltip(*changes.tooltip);
  for (const auto& alert : changes.alerts) self->notifier.notify(alert.summary, alert.body);
  if (changes.stop) stop_and_tell(self, *changes.stop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_desktop_recording_indicator(AppState& state, TrayIcon& tray, GtkWindow* window, PageStop& stop) {
  auto* indicator = new Indicator{state, tray, window, stop, {}, RecordingIndicator(state.limits)};
  g_timeout_add(kLookInterval_ms, look, indicator);
}

}  // namespace talko
