#pragma once

#include <webkit2/webkit2.h>

namespace talko {

// Tells the page to toggle the recording, as a click on its visible start or stop button would,
// so the page shows what happens exactly as after a click. A request made while the page is
// loading (a cold start with --toggle-recording, a reload) waits until it has loaded; the page
// itself waits until it knows which screen it shows.
//
// Main thread only. The web view outlives this object.
class PageToggle {
 public:
  explicit PageToggle(WebKitWebView* view);
  PageToggle(const PageToggle&) = delete;
  PageToggle& operator=(const PageToggle&) = delete;

  void request();

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void send();

  WebKitWebView* view_;
  bool loaded_ = false;
  int waiting_ = 0;  // requests made before the page loaded, sent in order once it has
};

}  // namespace talko
