#pragma once

#include <gtk/gtk.h>

namespace talko {

struct AppState;
class PageStop;
class TrayIcon;

// The desktop's front end of the meeting's watch (MeetingWatcher), on the window's thread: the
// tray's recording icon and its "идёт запись MM:SS" tooltip, and the watcher's notices as
// desktop notifications (a source's only while `window` is not the active window). A meeting left
// quiet or at its longest is stopped and sent through `stop`, the page's own stop button. Looks
// at the recording every MeetingWatcher::kLookInterval (a read of atomics, no waiting);
// everything it uses lives for the process.
void start_desktop_recording_indicator(AppState& state, TrayIcon& tray, GtkWindow* window, PageStop& stop);

}  // namespace talko
