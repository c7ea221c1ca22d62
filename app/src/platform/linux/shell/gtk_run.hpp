#pragma once

#include <functional>

#include "platform/linux/shell/gtk_app_instance.hpp"

namespace talko {

class MainWindow;

// What a test build adds to the running application; the application itself passes nothing.
struct RunHooks {
  // Called once on the main thread, right after the window "main" is made.
  std::function<void(MainWindow&)> window_made;
};

// Starts the desktop application: state, dispatcher, the window "main" with the page, the tray,
// then gives the main thread to the event loop, and carries out `launch` once the page is up.
// When Talko already runs in this desktop session, `launch` is handed to it instead and this
// process exits with status 0 at once. It never returns: the process exits with status 0 when
// the user quits or closes the window, and with 101 (after one line on stderr) when startup
// fails.
[[noreturn]] void run(const RunHooks& hooks = {}, const LaunchRequest& launch = {});

}  // namespace talko
