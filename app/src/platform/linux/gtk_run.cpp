#include "platform/linux/gtk_run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/app_state.hpp"
#include "lib/build_config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/thread_per_task_executor.hpp"
#include "lib/thread_pool_executor.hpp"
#include "platform/linux/curl_transport.hpp"
#include "platform/linux/gio_url_opener.hpp"
#include "platform/linux/gtk_main_window.hpp"
#include "platform/linux/pulse_audio_backend.hpp"
#include "platform/linux/tray_status_notifier.hpp"
#include "platform/linux/webkit_bridge.hpp"

namespace talko {
namespace {

constexpr int kStartupFailed = 101;

[[noreturn]] void fail_startup(const std::string& why) {
  std::fprintf(stderr, "talko-desktop: failed to start: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupFailed);
}

// Leaves the process without running destructors: a recording still running is dropped as
// it is, and its capture threads must not turn the exit into a crash.
[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

void run() {
  g_set_prgname(std::string(config::PACKAGE_NAME).c_str());
  g_set_application_name(std::string(config::PRODUCT_NAME).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    fail_startup(std::string("cannot open display: ") + (display && *display ? display : "(none set)"));
  }

  // Everything below lives until the process ends; nothing is persisted.
  auto* state = new AppState();
  auto audio = make_pulse_audio_backend();
  auto http = make_curl_transport();
  auto* urls = new GioUrlOpener();
  auto* network = new ThreadPoolExecutor();
  auto* recordings = new ThreadPerTaskExecutor();
  auto* dispatcher = new Dispatcher({*state, *audio.release(), *http.release(), *urls, *network, *recordings,
                                     std::string(config::API_BASE)});
  auto* bridge = new WebBridge(*dispatcher, *urls);
  auto* window = new MainWindow(*bridge, *urls);

  // The setup step, once the window exists: the tray icon and its menu.
  new TrayIcon({
      .open = [window] { window->present(); },
      .site = [urls] { urls->open(std::string(config::WEB_APP_URL)); },
      // Quits at once: a running recording is dropped, as when the window closes.
      .quit = [] { gtk_main_quit(); },
  });

  gtk_main();
  exit_now(0);
}

}  // namespace talko
