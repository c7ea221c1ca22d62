#pragma once

#include <webkit2/webkit2.h>

namespace talko {

class Dispatcher;

// Connects the page to the dispatcher. Injects, before any page script runs, the global
// `window.__TALKO__` whose invoke(cmd, args) returns a promise (resolved with the command's
// JSON result, rejected with its error text), and the link-click script that sends new-window
// and Ctrl/Shift link clicks to the open_url command.
// Answers always reach the page on the GTK main thread. Lives as long as the web view.
class WebBridge {
 public:
  explicit WebBridge(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  void attach(WebKitUserContentManager* manager);

 private:
  static gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  Dispatcher& dispatcher_;
};

}  // namespace talko
