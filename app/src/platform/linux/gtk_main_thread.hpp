#pragma once

#include <functional>

namespace talko {

// Runs fn on the GTK main loop (the default main context). Callable from any thread; returns
// at once. fn runs exactly once, unless the loop has stopped for good.
void run_on_main_thread(std::function<void()> fn);

}  // namespace talko
