#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace talko {

class UrlOpener;
class WebBridge;
class PageRestarter;
class WindowAttention;

// The window labelled "main": fixed 380 × 520 inner size, the page from the app scheme, Ctrl+Q
// to quit and Ctrl+W to close. Closing it (its close button, Ctrl+W) and Ctrl+Q only ask
// `quit_request`, which decides whether the application ends. The web view never leaves the
// app scheme: other navigations are refused, and a user's click on a web, mail or phone link
// goes to the desktop's default handler instead.
//
// Threads and lifetimes: made, used and destroyed on the GTK main thread only, after gtk_init;
// every callback (`quit_request`, the link policy's call of `urls`) runs there. `bridge` is
// attached to the page's content manager while constructing and must outlive the web view;
// `urls` is borrowed for the window's life. GTK owns the window and the web view (this object
// never destroys them) and their signal handlers point at this object, so it lives as long as
// the window: the application makes it once and keeps it for the process (gtk_run.cpp).
class MainWindow {
 public:
  MainWindow(WebBridge& bridge, UrlOpener& urls, std::function<void()> quit_request);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  // Shows the window, brings it to the front and gives it keyboard focus, as far as the display
  // server lets a program do that. `activation_token` is the xdg-activation token or startup id
  // the desktop handed over with the user's request (empty when none); `timestamp` is the X11
  // time of that request (0 when unknown). On X11 the window manager is asked to activate the
  // window; on Wayland the token is given to the compositor's activation protocol; where the
  // compositor offers no way to activate an existing window, the window is mapped afresh, which
  // every compositor puts in front.
  void present(std::string_view activation_token, std::uint32_t timestamp);
  // Borrowed: GTK's, valid as long as this object.
  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  static gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  UrlOpener& urls_;
  std::function<void()> quit_request_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::unique_ptr<PageRestarter> restarter_;
  std::unique_ptr<WindowAttention> attention_;
};

}  // namespace talko
