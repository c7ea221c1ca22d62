#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace talko {

// Follows whether the window can be seen and whether it has the keyboard focus, and tells the
// page ("talko-attention" events with "focused", "background" or "hidden"), which draws and asks
// less when nobody looks (see src/motion.js). The level is also left on the document element
// (data-attention), since a page's modules can start after the first word: WebKit reports the
// load finished before a module graph fetched through the app scheme has run.
//
// Not seen: unmapped, minimized or withdrawn (X11 and GTK's own state), fully covered (X11
// visibility), or frames that stop: a Wayland compositor sends no frame callbacks to a surface
// it does not show (GNOME's minimized, covered or other-workspace windows), so GDK's frame
// clock goes quiet. To notice that even while the page draws nothing, a window that is not the
// active one asks for one tiny repaint when no frame came in the last second (a page that draws
// on its own is not asked); a repaint that does not come within the next second means the window
// is not shown, and the first frame that does come means it is again.
class WindowAttention {
 public:
  WindowAttention(GtkWindow* window, WebKitWebView* view);
  WindowAttention(const WindowAttention&) = delete;
  WindowAttention& operator=(const WindowAttention&) = delete;

  enum class Level { focused, background, hidden };
  Level level() const;

 private:
  void update();
  void tell_page();
  void watch_frame_clock();

  static gboolean on_probe(gpointer self);
  static void on_after_paint(GdkFrameClock*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
  static void on_map_changed(GtkWidget*, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_;
  GdkFrameClock* clock_ = nullptr;
  bool iconified_ = false;
  // A Wayland compositor's own word that the window is the active one (its "activated" state): it
  // holds even where no keyboard is there to give GTK a focus event.
  bool activated_ = false;
  bool obscured_ = false;
  bool frames_stopped_ = false;
  bool painted_since_probe_ = true;
  bool probe_pending_ = false;
  Level told_ = Level::focused;  // what the page was last told; a new page starts focused
};

}  // namespace talko
