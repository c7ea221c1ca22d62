#pragma once

namespace talko {

// Starts the desktop application: state, dispatcher, the window "main" with the page, the tray,
// then gives the main thread to the event loop. It never returns: the process exits with
// status 0 when the user quits or closes the window, and with 101 (after one line on stderr)
// when startup fails.
[[noreturn]] void run();

}  // namespace talko
