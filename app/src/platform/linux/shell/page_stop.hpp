#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>

#include "lib/command_result.hpp"

namespace talko {

class Dispatcher;

// Stops and sends the running meeting for the app itself (a meeting left quiet, or at its
// longest), exactly as the page's stop button does, so the page shows the sending and its end as
// after a click; `done` gets stop_record's answer. A page that cannot do it (not loaded, crashed)
// leaves it to the stop_record command directly, which the page reads as any recording ended
// elsewhere once it is back.
//
// A page that does not start the stop within `deadline` (its web process hangs, or is stopped)
// is treated as one that failed: the stop_record command stops and sends the meeting at once,
// and `done` gets its answer. The page is told by when it had to start, so a page that runs the
// request later leaves the meeting alone; it is then given that answer to show. One stop, never
// two. When the page started in time, its answer is awaited for as long as the upload takes.
//
// Main thread only; `done` runs there. The view and the dispatcher outlive this object.
class PageStop {
 public:
  static constexpr std::chrono::milliseconds kPageDeadline{2000};

  PageStop(WebKitWebView* view, Dispatcher& dispatcher, std::chrono::milliseconds deadline = kPageDeadline)
      : view_(view), dispatcher_(dispatcher), deadline_(deadline) {}
  PageStop(const PageStop&) = delete;
  PageStop& operator=(const PageStop&) = delete;

  void request(std::function<void(CommandResult)> done);

 private:
  struct Call;
  static void on_page_answer(GObject* source, GAsyncResult* result, gpointer call);
  static gboolean on_deadline(gpointer call);
  void stop_without_page(const std::shared_ptr<Call>& call, bool page_late);

  WebKitWebView* view_;
  Dispatcher& dispatcher_;
  std::chrono::milliseconds deadline_;
};

}  // namespace talko
