#include "platform/linux/shell/gtk_run.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "keeper/keeper_link.hpp"
#include "lib/app_state.hpp"
#include "lib/build_config.hpp"
#include "lib/crash_recovery.hpp"
#include "lib/dispatcher.hpp"
#include "lib/thread_per_task_executor.hpp"
#include "lib/thread_pool_executor.hpp"
#include "lib/unsent_resender.hpp"
#include "lib/user_texts.hpp"
#include "platform/linux/curl/curl_transport.hpp"
#include "platform/linux/pulse/app_audio_backend.hpp"
#include "platform/linux/session/desktop_notifier.hpp"
#include "platform/linux/session/gio_network_monitor.hpp"
#include "platform/linux/session/gio_url_opener.hpp"
#include "platform/linux/session/logind_sleep_inhibitor.hpp"
#include "platform/linux/shell/desktop_recording_indicator.hpp"
#include "platform/linux/shell/gl_renderer_probe.hpp"
#include "platform/linux/shell/gtk_main_thread.hpp"
#include "platform/linux/shell/gtk_main_window.hpp"
#include "platform/linux/shell/gtk_quit_guard.hpp"
#include "platform/linux/shell/network_process_guard.hpp"
#include "platform/linux/shell/page_stop.hpp"
#include "platform/linux/shell/page_toggle.hpp"
#include "platform/linux/shell/tray_status_notifier.hpp"
#include "platform/linux/shell/webkit_bridge.hpp"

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

std::string display_variable(const char* name) {
  const char* value = std::getenv(name);
  return std::string(name) + "=" + (value && *value ? value : "(none set)");
}

// Launchers on Wayland hand the activation token over in XDG_ACTIVATION_TOKEN; GTK 3 reads only
// the older DESKTOP_STARTUP_ID, which it consumes to activate the first window. Neither may
// reach programs started later (the browser), which would otherwise reuse a spent token.
void adopt_activation_token() {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
  if (token && *token && !(startup_id && *startup_id)) setenv("DESKTOP_STARTUP_ID", token, 1);
  unsetenv("XDG_ACTIVATION_TOKEN");
}

// Where the page is drawn in software (see MainWindow), WebKit's renderer for GPU buffers, which it
// would otherwise set up in this process for composited pages, is never used: skipping it keeps
// its EGL display and about 5 MiB out of an app that idles for hours. Set before the web
// processes start, which inherit the environment; a value the user set is kept.
void skip_unused_gpu_renderer() { setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0); }

// WEBKIT_INSPECTOR_SERVER / WEBKIT_INSPECTOR_HTTP_SERVER (and any later variable of that family)
// open the page, its bridge and the meeting to whoever can reach the port: any local user. A
// release build ignores them; they are dropped before WebKit, or a web process it starts, can
// read them.
void ignore_web_inspector_variables() {
  if constexpr (config::DEVELOPMENT_BUILD) return;
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with("WEBKIT_INSPECTOR")) names.emplace_back(variable.substr(0, variable.find('=')));
  }
  for (const auto& name : names) unsetenv(name.c_str());
}

}  // namespace

void run(const RunHooks& hooks, const LaunchRequest& launch) {
  // The desktop entry's id names the program everywhere a desktop matches windows to
  // launchers: the app_id on Wayland, both halves of WM_CLASS on X11 (StartupWMClass).
  const std::string app_id(config::APP_ID);
  g_set_prgname(app_id.c_str());
  g_set_application_name(std::string(config::PRODUCT_NAME).c_str());
  adopt_activation_token();
  // Decided before anything starts a thread: the GL renderer is asked in a child process.
  if (page_drawn_in_software()) skip_unused_gpu_renderer();
  ignore_web_inspector_variables();
  const auto gio_modules_before = make_network_process_non_dumpable();
  if (!gtk_init_check(nullptr, nullptr)) {
    fail_startup("cannot open display (" + display_variable("WAYLAND_DISPLAY") + ", " +
                 display_variable("DISPLAY") + ")");
  }
  // Set after initialisation, which derives a capitalised class from the program name.
  gdk_set_program_class(app_id.c_str());
  // Before anything else starts: a second launch only hands its request over.
  auto* instance = new AppInstance();
  if (instance->hand_over(launch)) exit_now(0);

  // Everything below lives until the process ends; nothing is persisted.
  auto* state = new AppState();
  state->limits = build_meeting_limits();
  keep_meetings_saved_from_crash(*state);
  state->activity.set_inhibitor(new LogindSleepInhibitor());
  auto audio = make_app_audio_backend();
  // Each upload carries its own progress callback, onto state->uploads.
  auto http = make_curl_transport();
  auto* urls = new GioUrlOpener({{"GIO_EXTRA_MODULES", gio_modules_before}});
  auto* network = new ThreadPoolExecutor();
  auto* recordings = new ThreadPerTaskExecutor();
  HttpTransport& transport = *http.release();
  auto* dispatcher = new Dispatcher(
      {*state, *audio.release(), transport, *urls, *network, *recordings, std::string(config::API_BASE)});
  // Meetings that wait for the network go again by themselves; each that reaches the account so
  // is told in a notification.
  auto* notifier = new DesktopNotifier();
  new UnsentResender(*state, transport, std::string(config::API_BASE), *new GioNetworkMonitor(),
                     [notifier, state] {
                       run_on_main_thread([notifier, state] {
                         const NoticeText text = user_text(MeetingNotice::kWaitingSent, state->limits);
                         notifier->notify(text.summary, text.body);
                       });
                     });
  auto* bridge = new WebBridge(*dispatcher);
  auto* quit_guard = new QuitGuard(*state);
  auto* window = new MainWindow(*bridge, *urls, [quit_guard] { quit_guard->request_quit(); });
  quit_guard->set_parent(window->window());
  if (hooks.window_made) hooks.window_made(*window);

  // The setup step, once the window exists: the tray icon and its menu.
  auto* tray = new TrayIcon({
      .open = [window](const TrayIcon::Activation& how) { window->present(how.token, how.timestamp); },
      .site = [urls] { urls->open(std::string(config::WEB_APP_URL)); },
      // Asks first while a meeting would be lost, as when the window closes.
      .quit = [quit_guard] { quit_guard->request_quit(); },
  });
  auto* page_stop = new PageStop(window->web_view(), *dispatcher);
  start_desktop_recording_indicator(*state, *tray, window->window(), *page_stop);

  // Later launches and the desktop entry's action. Logged out, a toggle can only show the login
  // screen (the page does nothing else then).
  auto* page_toggle = new PageToggle(window->web_view());
  const auto present = [window](std::string_view token) { window->present(token, 0); };
  const auto toggle = [state, page_toggle, present](std::string_view token) {
    if (state->token.lock()->empty()) return present(token);
    page_toggle->request();
  };
  instance->serve({.present = present, .toggle_recording = toggle});
  // This launch's own token went to the window as it was first shown.
  if (launch.toggle_recording) toggle({});

  gtk_main();
  // The user quit (and was asked first if a meeting would be lost): the keeper lets go too.
  keeper::say_goodbye();
  exit_now(0);
}

}  // namespace talko
