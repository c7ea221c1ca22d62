#pragma once

#include <functional>

namespace talko {

class MainWindow;

// What a test build adds to the running application; the application itself passes nothing.
struct RunHooks {
  // Called once on the main thread, right after the window "main" is made.
  std::function<void(MainWindow&)> window_made;
};

// Starts the desktop application: state, dispatcher, the window "main" with the page, the tray,
// then gives the main thread to the event loop. It never returns: the process exits with
// status 0 when the user quits or closes the window, and with 101 (after one line on stderr)
// when startup fails.
[[noreturn]] void run(const RunHooks& hooks = {});

}  // namespace talko
