#include "platform/linux/shell/gtk_main_window.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>

#include "lib/build_config.hpp"
#include "lib/commands.hpp"
#include "lib/embedded_resources.hpp"
#include "lib/url_opener.hpp"
#include "platform/linux/shell/gl_renderer_probe.hpp"
#include "platform/linux/shell/gtk_icons.hpp"
#include "platform/linux/shell/gtk_window_attention.hpp"
#include "platform/linux/shell/network_process_guard.hpp"
#include "platform/linux/shell/webkit_app_scheme.hpp"
#include "platform/linux/shell/webkit_bridge.hpp"
#include "platform/linux/shell/webkit_context_menu.hpp"
#include "platform/linux/shell/webkit_page_restarter.hpp"

namespace talko {
namespace {

gboolean on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer window) {
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

// Window managers honour the fixed-size hints; a resize that arrives anyway (no window manager,
// or one that ignores hints) is undone, so the page always gets the size it was laid out for.
// The event describes the whole surface, which with client-side decorations (Wayland) also
// holds the title bar and the shadows: the content's size is the window's own, and the surface
// is resized by the content's error only, so the decorations keep their room.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (width != config::WINDOW_WIDTH || height != config::WINDOW_HEIGHT) {
    gdk_window_resize(gtk_widget_get_window(widget), event->width + config::WINDOW_WIDTH - width,
                      event->height + config::WINDOW_HEIGHT - height);
  }
  return FALSE;
}

#ifdef GDK_WINDOWING_WAYLAND
// Whether a Wayland compositor can bring an existing window to the front on request: through
// xdg-activation, or GNOME's older gtk_shell1. GTK uses whichever is there.
bool compositor_can_activate(GdkDisplay* display) {
  return gdk_wayland_display_query_registry(display, "xdg_activation_v1") ||
         gdk_wayland_display_query_registry(display, "gtk_shell1");
}
#endif

// The web processes' extension (which makes each of them non-dumpable) sits among the program's
// parts.
std::string web_extensions_dir() {
  const std::string parts = program_parts_dir();
  return parts.empty() ? parts : parts + "/web-extensions";
}

bool is_app_page(const char* uri) { return uri && std::string_view(uri).starts_with(kAppPageUrl); }

}  // namespace

gboolean MainWindow::on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  static_cast<MainWindow*>(self)->quit_request_();
  return TRUE;
}

// The window stays: the request decides, and the application ends with its loop.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->quit_request_();
  return TRUE;
}

MainWindow::MainWindow(WebBridge& bridge, UrlOpener& urls, std::function<void()> quit_request)
    : urls_(urls), quit_request_(std::move(quit_request)) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_app_scheme(context);
  const std::string extensions = web_extensions_dir();
  if (!extensions.empty()) webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge.attach(content);

  web_view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  limit_context_menu_to_editing(web_view_);
  restarter_ = std::make_unique<PageRestarter>(web_view_);
  // One small static page: where GL itself runs in software, drawing in software is plenty and
  // keeps the GPU buffers and their memory out of an app that idles in the background for hours.
  // With a real GPU WebKit's own default stands.
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  if (page_drawn_in_software()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Files dropped on the window are the shell's: they must never replace the page.
  gtk_drag_dest_unset(GTK_WIDGET(web_view_));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  gtk_window_set_role(window_, "main");
  const std::string title(config::WINDOW_TITLE);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, config::WINDOW_WIDTH, config::WINDOW_HEIGHT);
  gtk_widget_set_size_request(GTK_WIDGET(web_view_), config::WINDOW_WIDTH, config::WINDOW_HEIGHT);
  gtk_window_set_resizable(window_, FALSE);
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = config::WINDOW_WIDTH;
  fixed.min_height = fixed.max_height = config::WINDOW_HEIGHT;
  gtk_window_set_geometry_hints(window_, nullptr, &fixed,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  if (GdkPixbuf* icon = load_app_icon("32x32.png")) {
    gtk_window_set_icon(window_, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_quit_key), this, nullptr));
  gtk_accel_group_connect(keys, GDK_KEY_w, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_close_key), window_, nullptr));
  gtk_window_add_accel_group(window_, keys);
  g_object_unref(keys);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), nullptr);
  // The only window: closing it asks to end the application.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  attention_ = std::make_unique<WindowAttention>(window_, web_view_);

  const std::string page(kAppPageUrl);
  webkit_web_view_load_uri(web_view_, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() = default;

void MainWindow::present(std::string_view activation_token, std::uint32_t timestamp) {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const std::string token(activation_token);
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    if (!compositor_can_activate(display)) {
      // Such a compositor (Weston, for one) raises and focuses a toplevel when it is mapped;
      // a token means nothing to it.
      if (gtk_widget_get_mapped(widget)) gtk_widget_hide(widget);
    } else if (!token.empty()) {
      // Consumed by the focus request below: xdg_activation_v1.activate with this token. Without
      // one GTK asks the compositor for a token of its own, which it may refuse.
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else if (gtk_widget_get_mapped(widget) && attention_->level() == WindowAttention::Level::hidden) {
      // Refused is what GNOME does without an input on this window just before: a minimized
      // window would stay minimized and only ask for attention. Mapped anew, it is shown.
      gtk_widget_hide(widget);
    }
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // A startup id carries its own time; the window manager weighs it against focus stealing.
    if (!token.empty()) gtk_window_set_startup_id(window_, token.c_str());
    if (timestamp == 0 && gtk_widget_get_realized(widget)) {
      timestamp = gdk_x11_get_server_time(gtk_widget_get_window(widget));
    }
  }
#endif
  gtk_widget_show(widget);
  gtk_window_present_with_time(window_, timestamp ? timestamp : gtk_get_current_event_time());
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the web view; a link the user clicked still opens where it
  // belongs, in the default browser or mail or phone app.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action) && uri) {
    (void)open_url(static_cast<MainWindow*>(self)->urls_, uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace talko
