#pragma once

#include <gtk/gtk.h>

namespace talko {

struct AppState;
class PageStop;
class TrayIcon;

// Shows the running recording outside the page, from the window's thread: the tray's recording
// icon and its "идёт запись MM:SS" tooltip, and a desktop notification when a source turns
// silent, missing or lost while `window` is not the active window, when the meeting seems over
// and when it nears its longest. A meeting left quiet or at its longest is stopped and sent
// through `stop`, and a notification tells how that went. Looks at the recording a few times a
// second (a read of atomics, no waiting); everything it uses lives for the process.
void start_desktop_recording_indicator(AppState& state, TrayIcon& tray, GtkWindow* window, PageStop& stop);

}  // namespace talko
