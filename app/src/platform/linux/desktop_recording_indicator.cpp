#include "platform/linux/desktop_recording_indicator.hpp"

#include "lib/app_state.hpp"
#include "lib/build_config.hpp"
#include "lib/commands.hpp"
#include "lib/recording_indicator.hpp"
#include "lib/tray_menu.hpp"
#include "platform/linux/desktop_notifier.hpp"
#include "platform/linux/tray_status_notifier.hpp"

namespace talko {
namespace {

// Often enough that the tooltip's seconds never skip and a new problem is told within a
// fraction of a second; each look costs a lock held for a copy and a few atomic reads.
constexpr guint kLookInterval_ms = 250;

struct Indicator {
  AppState& state;
  TrayIcon& tray;
  GtkWindow* window;
  DesktopNotifier notifier;
  RecordingIndicator decide;
};

gboolean look(gpointer data) {
  auto* self = static_cast<Indicator*>(data);
  auto changes =
      self->decide.observe(current_recording_status(self->state), gtk_window_is_active(self->window));
  if (changes.recording) {
    self->tray.show_recording(*changes.recording);
    const std::string title(*changes.recording ? kRecordingTitle : config::WINDOW_TITLE);
    gtk_window_set_title(self->window, title.c_str());
  }
  if (changes.tooltip) self->tray.set_tooltip(*changes.tooltip);
  for (const auto& alert : changes.alerts) self->notifier.notify(alert.summary, alert.body);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_desktop_recording_indicator(AppState& state, TrayIcon& tray, GtkWindow* window) {
  auto* indicator = new Indicator{state, tray, window, {}, {}};
  g_timeout_add(kLookInterval_ms, look, indicator);
}

}  // namespace talko
