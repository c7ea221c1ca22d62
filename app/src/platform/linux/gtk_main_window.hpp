#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace talko {

class UrlOpener;
class WebBridge;

// The window labelled "main": fixed 380 × 520 inner size, the page from the app scheme, Ctrl+Q
// to quit and Ctrl+W to close. Closing it ends the event loop. The web view never leaves the
// app scheme: other navigations are refused, and a user's click on a web, mail or phone link
// goes to the desktop's default handler instead.
class MainWindow {
 public:
  MainWindow(WebBridge& bridge, UrlOpener& urls);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and gives it keyboard focus.
  void present();
  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  UrlOpener& urls_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
};

}  // namespace talko
