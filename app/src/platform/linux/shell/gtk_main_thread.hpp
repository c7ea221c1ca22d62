#pragma once

#include <functional>
#include <memory>

namespace talko {

// Runs fn on the GTK main loop (the default main context). Callable from any thread; returns
// at once. fn runs exactly once, unless the loop has stopped for good.
void run_on_main_thread(std::function<void()> fn);

// True on the thread that runs the GTK main loop.
bool on_main_thread();

// Shares `object` between threads while making sure it is destroyed on the main thread, whichever
// thread lets go of it last: toolkit objects (a page's script context, a pending reply) must
// never be released on a worker.
template <class T>
std::shared_ptr<T> main_thread_owned(T* object) {
  return std::shared_ptr<T>(object, [](T* p) {
    if (on_main_thread()) {
      delete p;
    } else {
      run_on_main_thread([p] { delete p; });
    }
  });
}

}  // namespace talko
