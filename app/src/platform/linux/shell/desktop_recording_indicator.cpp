#include "platform/linux/shell/desktop_recording_indicator.hpp"

#include "lib/app_state.hpp"
#include "lib/build_config.hpp"
#include "lib/meeting_watcher.hpp"
#include "lib/tray_menu.hpp"
#include "platform/linux/session/desktop_notifier.hpp"
#include "platform/linux/shell/page_stop.hpp"
#include "platform/linux/shell/tray_status_notifier.hpp"

namespace talko {
namespace {

struct Indicator {
  Indicator(AppState& state, TrayIcon& tray, GtkWindow* window, PageStop& stop)
      : tray(tray),
        window(window),
        // The app's own stop is the page's stop button's, so the page shows it as after a click;
        // its outcome arrives on this (the main) thread, as the notifier needs.
        watcher(
            state, [&stop](Reply done) { stop.request(std::move(done)); },
            [this](const SourceAlert& alert, MeetingWatcher::Notice) {
              notifier.notify(alert.summary, alert.body);
            }) {}

  TrayIcon& tray;
  GtkWindow* window;
  DesktopNotifier notifier;
  MeetingWatcher watcher;
};

gboolean look(gpointer data) {
  auto* self = static_cast<Indicator*>(data);
  const auto changes = self->watcher.look(gtk_window_is_active(self->window));
  if (changes.recording) {
    self->tray.show_recording(*changes.recording);
    const std::string title(*changes.recording ? kRecordingTitle : config::WINDOW_TITLE);
    gtk_window_set_title(self->window, title.c_str());
  }
  if (changes.tooltip) self->tray.set_tooltip(*changes.tooltip);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_desktop_recording_indicator(AppState& state, TrayIcon& tray, GtkWindow* window, PageStop& stop) {
  auto* indicator = new Indicator(state, tray, window, stop);
  g_timeout_add(MeetingWatcher::kLookInterval.count(), look, indicator);
}

}  // namespace talko
