#include "platform/linux/session/gio_url_opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>

#include "lib/user_texts.hpp"

namespace talko {
namespace {

// A handler that ends with a failure this soon after its start did not open the address; one
// that ends later was used, and is no news.
constexpr gint64 kRefusalWindow_us = 10 * G_USEC_PER_SEC;

struct Launch {
  GioUrlOpener* opener;
  std::string url;
  std::string app;
  gint64 started_us;
};

std::string handler_name(GAppInfo* app) {
  const char* name = g_app_info_get_display_name(app);
  if (!name) name = g_app_info_get_name(app);
  return name ? name : "";
}

void handler_failed(const Launch& launch) {
  const bool root = ::geteuid() == 0;
  launch.opener->tell(
      user_text(root ? LinkText::kRefusedRoot : LinkText::kHandlerFailed, launch.url, launch.app));
}

void on_handler_exit(GPid pid, gint wait_status, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  g_spawn_close_pid(pid);
  const bool quick = g_get_monotonic_time() - launch->started_us < kRefusalWindow_us;
  if (quick && !g_spawn_check_wait_status(wait_status, nullptr)) handler_failed(*launch);
  delete launch;
}

// Each process the launch started (one per address) is watched until it ends.
void on_handler_started(GDesktopAppInfo*, GPid pid, gpointer data) {
  const auto* launch = static_cast<const Launch*>(data);
  g_child_watch_add(pid, on_handler_exit, new Launch(*launch));
}

}  // namespace

void GioUrlOpener::open(const std::string& url) {
  char* scheme = g_uri_parse_scheme(url.c_str());
  GAppInfo* app = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  if (!app) return tell(user_text(LinkText::kNoHandler, url));

  GAppLaunchContext* context = g_app_launch_context_new();
  for (const LaunchVariable& variable : launch_environment_) {
    if (variable.value) {
      g_app_launch_context_setenv(context, variable.name.c_str(), variable.value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, variable.name.c_str());
    }
  }
  const Launch launch{this, url, handler_name(app), g_get_monotonic_time()};
  GError* error = nullptr;
  bool started = false;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    // Not reaped by GLib, so its end and status can be watched.
    started = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(app), &uris, context,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        on_handler_started, const_cast<Launch*>(&launch), &error);
  } else {
    started = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  }
  g_clear_error(&error);
  g_object_unref(context);
  g_object_unref(app);
  if (!started) handler_failed(launch);
}

void GioUrlOpener::tell(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  notifier_.notify(user_text(LinkText::kSummary), text);
}

}  // namespace talko
