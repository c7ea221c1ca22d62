#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "lib/command_result.hpp"

namespace talko {

class Dispatcher;

// Stops and sends the running meeting for the app itself (a meeting left quiet, or at its
// longest), exactly as the page's stop button does, so the page shows the sending and its end as
// after a click; `done` gets stop_record's answer. A page that cannot do it (not loaded, crashed)
// leaves it to the stop_record command directly, which the page reads as any recording ended
// elsewhere once it is back.
//
// Main thread only; `done` runs there. The view and the dispatcher outlive this object.
class PageStop {
 public:
  PageStop(WebKitWebView* view, Dispatcher& dispatcher) : view_(view), dispatcher_(dispatcher) {}
  PageStop(const PageStop&) = delete;
  PageStop& operator=(const PageStop&) = delete;

  void request(std::function<void(CommandResult)> done);

 private:
  struct Call;
  static void on_page_answer(GObject* source, GAsyncResult* result, gpointer call);
  void stop_without_page(std::function<void(CommandResult)> done);

  WebKitWebView* view_;
  Dispatcher& dispatcher_;
};

}  // namespace talko
