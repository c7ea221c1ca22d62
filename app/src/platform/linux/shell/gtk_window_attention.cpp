#include "platform/linux/shell/gtk_window_attention.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string>

namespace talko {
namespace {

constexpr guint kProbeIntervalMs = 1000;

bool on_wayland([[maybe_unused]] GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

const char* level_name(WindowAttention::Level level) {
  switch (level) {
    case WindowAttention::Level::focused:
      return "focused";
    case WindowAttention::Level::background:
      return "background";
    case WindowAttention::Level::hidden:
      return "hidden";
  }
  return "focused";
}

}  // namespace

WindowAttention::WindowAttention(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
  GtkWidget* widget = GTK_WIDGET(window_);
  gtk_widget_add_events(widget, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(widget, "visibility-notify-event", G_CALLBACK(on_visibility), this);
  g_signal_connect(widget, "map", G_CALLBACK(on_map_changed), this);
  g_signal_connect(widget, "unmap", G_CALLBACK(on_map_changed), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_timeout_add(kProbeIntervalMs, on_probe, this);
}

WindowAttention::Level WindowAttention::level() const {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_)) || iconified_ || obscured_ || frames_stopped_)
    return Level::hidden;
  return gtk_window_is_active(window_) || activated_ ? Level::focused : Level::background;
}

void WindowAttention::update() {
  const Level now = level();
  if (now == told_) return;
  told_ = now;
  tell_page();
}

void WindowAttention::tell_page() {
  const std::string level = level_name(told_);
  const std::string script = "document.documentElement.dataset.attention = '" + level +
                             "'; document.dispatchEvent(new CustomEvent('talko-attention', {detail: '" +
                             level + "'}));";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The frame clock exists once the window is realized; it stays the same for the window's life.
void WindowAttention::watch_frame_clock() {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
  if (!clock || clock == clock_) return;
  clock_ = clock;
  g_signal_connect(clock_, "after-paint", G_CALLBACK(on_after_paint), this);
}

gboolean WindowAttention::on_probe(gpointer self) {
  auto* attention = static_cast<WindowAttention*>(self);
  attention->watch_frame_clock();
  GtkWidget* widget = GTK_WIDGET(attention->view_);
  // The active window is shown (a desktop takes the focus from a window it minimizes), so it is
  // not probed: an idle page in front costs the compositor nothing.
  if (!gtk_widget_get_mapped(widget) || attention->level() == Level::focused) {
    attention->probe_pending_ = false;
    attention->painted_since_probe_ = false;
    return G_SOURCE_CONTINUE;
  }
  if (attention->painted_since_probe_) {
    // A frame came within the last second (the page's own, in the background): the window is
    // shown, and a repaint of our own would only cost the compositor one more frame.
    attention->painted_since_probe_ = false;
    attention->probe_pending_ = false;
    return G_SOURCE_CONTINUE;
  }
  if (attention->probe_pending_) {
    // Asked a second ago and still not drawn: the compositor is not showing the window.
    attention->frames_stopped_ = true;
    attention->update();
    return G_SOURCE_CONTINUE;
  }
  attention->probe_pending_ = true;
  // One pixel, from the web view's own backing store: the page itself is not asked to draw.
  gtk_widget_queue_draw_area(widget, 0, 0, 1, 1);
  return G_SOURCE_CONTINUE;
}

void WindowAttention::on_after_paint(GdkFrameClock*, gpointer self) {
  auto* attention = static_cast<WindowAttention*>(self);
  attention->painted_since_probe_ = true;
  if (attention->frames_stopped_) {
    attention->frames_stopped_ = false;
    attention->update();
  }
}

gboolean WindowAttention::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* attention = static_cast<WindowAttention*>(self);
  attention->iconified_ =
      (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
  // Only a Wayland compositor says so for every window; X11's focus events are GTK's own.
  attention->activated_ = on_wayland(gtk_widget_get_display(GTK_WIDGET(attention->window_))) &&
                          (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
  attention->update();
  return FALSE;
}

gboolean WindowAttention::on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self) {
  auto* attention = static_cast<WindowAttention*>(self);
  attention->obscured_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  attention->update();
  return FALSE;
}

void WindowAttention::on_map_changed(GtkWidget*, gpointer self) {
  auto* attention = static_cast<WindowAttention*>(self);
  attention->watch_frame_clock();
  // A window mapped again is shown until its frames say otherwise.
  attention->frames_stopped_ = false;
  attention->probe_pending_ = false;
  attention->update();
}

void WindowAttention::on_active_changed(GObject*, GParamSpec*, gpointer self) {
  static_cast<WindowAttention*>(self)->update();
}

// A page just loaded assumes it is looked at; it is told otherwise at once.
void WindowAttention::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* attention = static_cast<WindowAttention*>(self);
  attention->told_ = attention->level();
  if (attention->told_ != Level::focused) attention->tell_page();
}

}  // namespace talko
