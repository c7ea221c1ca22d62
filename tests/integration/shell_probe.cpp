// Drives the real shell (GTK window, WebKit web view, app scheme, bridge, link policy) from
// inside, with JavaScript run in the page, and checks what comes back. Exits non-zero on the
// first broken expectation. Needs a display and a session bus (desktop_session.sh).
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/asset_lookup.hpp"
#include "lib/dispatcher.hpp"
#include "lib/embedded_resources.hpp"
#include "lib/gl_renderer_policy.hpp"
#include "lib/thread_per_task_executor.hpp"
#include "lib/thread_pool_executor.hpp"
#include "lib/url_opener.hpp"
#include "platform/linux/curl/curl_transport.hpp"
#include "platform/linux/pulse/pulse_audio_backend.hpp"
#include "platform/linux/shell/gl_renderer_probe.hpp"
#include "platform/linux/shell/gtk_main_thread.hpp"
#include "platform/linux/shell/gtk_main_window.hpp"
#include "platform/linux/shell/webkit_bridge.hpp"
#include "platform/linux/shell/webkit_context_menu.hpp"

namespace {

using nlohmann::json;

struct RecordingOpener final : talko::UrlOpener {
  void open(const std::string& url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

int failures = 0;
int passes = 0;

void expect(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  ok ? ++passes : ++failures;
}

// Runs an async JS function body in the page and spins the loop until it answers.
json run_js(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    json value;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!v) {
          r->value = {{"js_error", error ? error->message : "?"}};
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_json(v, 0);
          r->value = text ? json::parse(text, nullptr, false) : json();
          g_free(text);
          g_object_unref(v);
        }
        r->done = true;
      },
      &result);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  return result.value;
}

void spin_for(int ms) {
  bool done = false;
  g_timeout_add(
      ms,
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

std::string asset_text(std::string_view name) {
  for (const auto& f : talko::embedded_page_assets()) {
    if (f.name == name) return std::string(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
  }
  return "<missing " + std::string(name) + ">";
}

// The stock actions of a context menu, in order; 0 for a separator.
std::vector<int> menu_actions(WebKitContextMenu* menu) {
  std::vector<int> actions;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    actions.push_back(
        webkit_context_menu_item_is_separator(item) ? 0 : webkit_context_menu_item_get_stock_action(item));
  }
  return actions;
}

struct MenuSeen {
  int emitted = 0;                      // every "context-menu" emission, whatever its handlers did
  std::vector<std::vector<int>> shown;  // the menus the window's own handler let through
};

// Right-clicks the page element `selector` as a user would (the window sits at 0,0 on Xvfb with
// no window manager, so page and screen coordinates agree) and waits for WebKit to answer.
void right_click(WebKitWebView* view, const std::string& selector, MenuSeen& seen) {
  const json box =
      run_js(view, "const r = document.querySelector('" + selector +
                       "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  const int before = seen.emitted;
  const std::string command = "xdotool mousemove --sync " + std::to_string(box[0].get<double>()) + " " +
                              std::to_string(box[1].get<double>()) + " click 3";
  g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 50 && seen.emitted == before; ++i) spin_for(50);
  spin_for(100);
}

void check_context_menu(WebKitWebView* view) {
  constexpr int kSeparator = 0;
  // The filter itself, on a menu with something of everything.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (int action : std::initializer_list<int>{
           WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
           WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
           WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator, kSeparator,
           WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
           WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK}) {
    webkit_context_menu_append(menu, action == kSeparator
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(
                                               static_cast<WebKitContextMenuAction>(action)));
  }
  const bool left = talko::keep_editing_items(menu);
  expect(left && menu_actions(menu) == std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_CUT,
                                                        WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                        WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
                                                        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
         "the context menu keeps text editing only, separators between kept items",
         json(menu_actions(menu)).dump());
  g_object_unref(menu);

  // The real menus WebKit offers on a right-click, as the window's handler leaves them. An
  // emission hook sees every menu asked for; a handler after the window's sees what would show
  // (and stops it showing, so no popup grabs the pointer).
  MenuSeen seen;
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        ++static_cast<MenuSeen*>(data)->emitted;
        return TRUE;
      },
      &seen, nullptr);
  const gulong after =
      g_signal_connect_after(view, "context-menu",
                             G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* shown, GdkEvent*,
                                            WebKitHitTestResult*, gpointer data) -> gboolean {
                               static_cast<MenuSeen*>(data)->shown.push_back(menu_actions(shown));
                               return TRUE;
                             }),
                             &seen);
  gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  run_js(view, "location.href = '/'; return 0;");
  spin_for(500);
  // The link a user could once download to disk; then a text field, where editing stays.
  right_click(view, "#signup", seen);
  expect(seen.emitted == 1 && seen.shown.empty(), "a right-click on a link shows no menu",
         "asked " + std::to_string(seen.emitted) + ", shown " + json(seen.shown).dump());
  right_click(view, "#email", seen);
  const bool editing_only =
      seen.shown.size() == 1 && !seen.shown[0].empty() && std::ranges::all_of(seen.shown[0], [](int a) {
        return a == kSeparator || a == WEBKIT_CONTEXT_MENU_ACTION_CUT ||
               a == WEBKIT_CONTEXT_MENU_ACTION_COPY || a == WEBKIT_CONTEXT_MENU_ACTION_PASTE ||
               a == WEBKIT_CONTEXT_MENU_ACTION_DELETE || a == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL ||
               a == WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS || a == WEBKIT_CONTEXT_MENU_ACTION_UNICODE ||
               a == WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI ||
               a == WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT;
      });
  expect(seen.emitted == 2 && editing_only, "a right-click in a text field offers editing only",
         json(seen.shown).dump());
  g_signal_handler_disconnect(view, after);
  g_signal_remove_emission_hook(signal, hook);
}

// The GL renderer is asked of the real GL stack: here, with no GPU, Mesa's llvmpipe, and the
// driver Mesa is told to use when told (softpipe); either way the page is drawn in software.
void check_renderer_choice(WebKitWebView* view) {
  const auto start = std::chrono::steady_clock::now();
  const auto renderer = talko::query_gl_renderer();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  expect(renderer && renderer->starts_with("llvmpipe"), "the GL renderer here is llvmpipe",
         renderer.value_or("(none)") + ", asked in " + std::to_string(took.count()) + " ms");
  g_setenv("GALLIUM_DRIVER", "softpipe", TRUE);
  const auto told = talko::query_gl_renderer();
  g_unsetenv("GALLIUM_DRIVER");
  expect(told == "softpipe", "Mesa told to use softpipe answers softpipe", told.value_or("(none)"));
  expect(talko::page_drawn_in_software() && talko::draw_page_in_software(renderer),
         "a software renderer: the page is drawn in software");
  expect(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) ==
             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
         "the web view never uses GL");
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "shell_probe: no display\n");
    return 2;
  }
  talko::AppState state;
  auto audio = talko::make_pulse_audio_backend();
  auto http = talko::make_curl_transport();
  RecordingOpener urls;
  talko::ThreadPoolExecutor network;
  talko::ThreadPerTaskExecutor recordings;
  talko::Dispatcher dispatcher({state, *audio, *http, urls, network, recordings, "https://127.0.0.1:9/api"});
  talko::WebBridge bridge(dispatcher);
  talko::MainWindow window(bridge, urls, [] { gtk_main_quit(); });
  WebKitWebView* view = window.web_view();

  while (webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view))
    g_main_context_iteration(nullptr, TRUE);
  expect(std::string(webkit_web_view_get_uri(view)) == "talko://localhost/", "page loads from the app scheme",
         webkit_web_view_get_uri(view));

  // The asset lookup, through the real scheme handler.
  const std::pair<const char*, const char*> paths[] = {
      {"/", "index.html"},           {"/index.html", "index.html"},   {"/main.js", "main.js"},
      {"/styles.css", "styles.css"}, {"/no/such/page", "index.html"}, {"/index", "index.html"},
  };
  for (const auto& [path, asset] : paths) {
    json r = run_js(
        view,
        std::string("const r = await fetch('") + path +
            "'); return {status: r.status, type: r.headers.get('content-type'), text: await r.text()};");
    expect(r.value("status", 0) == 200 && r.value("text", "") == asset_text(asset),
           std::string("GET ") + path + " answers " + asset, r.value("type", r.dump().substr(0, 200)));
    expect(r.value("type", "") == std::string(talko::content_type_for(asset)),
           std::string("GET ") + path + " type", r.value("type", ""));
  }

  // The page's scripts are ES modules: WebKit runs a module only if its answer says JavaScript,
  // and one that fails to load stops every module importing it. Each embedded script answers as
  // JavaScript, and the page's modules all ran (the last thing they do is offer the app's stop).
  for (const talko::EmbeddedFile& file : talko::embedded_page_assets()) {
    if (!file.name.ends_with(".js")) continue;
    json r = run_js(view, "const r = await fetch('/" + std::string(file.name) +
                              "'); return {status: r.status, type: r.headers.get('content-type')};");
    expect(r.value("status", 0) == 200 && r.value("type", "").starts_with("text/javascript"),
           "GET /" + std::string(file.name) + " answers JavaScript", r.dump());
  }
  json r =
      run_js(view,
             "return {module: document.querySelector('script[type=module]')?.getAttribute('src') ?? null, "
             "stop: typeof window.talkoStopAndSend};");
  expect(r == json({{"module", "main.js"}, {"stop", "function"}}),
         "the page's modules load from the app scheme and run", r.dump());

  // The page API and the dispatcher, round trip.
  r = run_js(view, "return await window.__TALKO__.invoke('is_logged_in', {});");
  expect(r == json(false), "invoke is_logged_in answers false", r.dump());
  r = run_js(
      view, "try { await window.__TALKO__.invoke('Login', {}); return 'resolved'; } catch (e) { return e; }");
  expect(r == json("command Login not found"), "unknown command rejects with a plain string", r.dump());
  r = run_js(
      view,
      "try { await window.__TALKO__.invoke('stop_record'); return 'resolved'; } catch (e) { return e; }");
  expect(r == json("Запись не идёт"), "async command answers through the main loop", r.dump());
  r = run_js(view, "window.__TALKO__ = 1; return typeof window.__TALKO__.invoke;");
  expect(r == json("function"), "the page API cannot be replaced by the page", r.dump());

  // open_url keeps to web, mail and phone addresses.
  run_js(view,
         "await window.__TALKO__.invoke('open_url', {url: 'file:///etc/passwd'}); "
         "await window.__TALKO__.invoke('open_url', {url: 'https://example.org/a'}); return 0;");
  expect(urls.opened == std::vector<std::string>{"https://example.org/a"},
         "open_url opens only allowed schemes");
  urls.opened.clear();

  // The link-click script: new-window and Ctrl/Shift clicks go to the opener, unless cancelled.
  run_js(view, R"JS(
    const click = (href, target, init, cancel) => {
      const a = document.createElement('a'); a.href = href; if (target) a.target = target;
      document.body.appendChild(a);
      if (cancel) a.addEventListener('click', (e) => e.preventDefault());
      a.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, button: 0}, init)));
      a.remove();
    };
    click('https://example.org/blank', '_blank', {});
    click('mailto:team@example.org', null, {ctrlKey: true});
    click('tel:+70000000000', null, {shiftKey: true});
    click('https://example.org/cancelled', '_blank', {}, true);
    click('https://example.org/meta', '_blank', {metaKey: true});
    click('javascript:void(0)', '_blank', {});
    click('talko://localhost/x', '_blank', {});
    return 0;)JS");
  spin_for(300);
  // The Meta click is left to WebKit by the script; its new-window request then meets the
  // navigation policy, which sends a clicked web link to the browser as well.
  expect(urls.opened == std::vector<std::string>{"https://example.org/blank", "mailto:team@example.org",
                                                 "tel:+70000000000", "https://example.org/meta"},
         "new-window and modifier clicks on allowed schemes open outside; cancelled and other schemes do not",
         json(urls.opened).dump());
  urls.opened.clear();

  // The web view never leaves the app scheme.
  for (const char* target :
       {"https://example.org/", "file:///etc/hostname", "about:blank", "data:text/html,x"}) {
    run_js(view, std::string("location.href = '") + target + "'; return 0;");
    spin_for(400);
    expect(std::string(webkit_web_view_get_uri(view)) == "talko://localhost/",
           std::string("navigation to ") + target + " is refused", webkit_web_view_get_uri(view));
  }
  r = run_js(view, "return typeof window.__TALKO__.invoke;");
  expect(r == json("function"), "the page is still the app's page");

  int width = 0, height = 0;
  gtk_window_get_size(window.window(), &width, &height);
  expect(width == 380 && height == 520, "window keeps its 380 x 520 size",
         std::to_string(width) + "x" + std::to_string(height));
  expect(!gtk_window_get_resizable(window.window()), "window is not resizable");

  // What a page call holds (its script context and reply) is released on the main thread, even
  // when a worker's copy of the reply callback is the last to go.
  {
    struct Probe {
      bool* on_main;
      ~Probe() { *on_main = talko::on_main_thread(); }
    };
    bool released_on_main = false;
    auto held = talko::main_thread_owned(new Probe{&released_on_main});
    std::thread worker([copy = held]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      copy.reset();
    });
    held.reset();
    worker.join();
    spin_for(100);
    expect(released_on_main, "a page call's holdings are released on the main thread");
  }
  // A command answered from a worker: the answer reaches the page on the main thread.
  r = run_js(view,
             "return await window.__TALKO__.invoke('login', {email: 'a', password: 'b'}).catch((e) => "
             "'rejected: ' + e);");
  expect(r.is_string() && r.get<std::string>().starts_with("rejected: Нет связи с Talko: "),
         "a login with no service is refused from its worker", r.dump());

  check_context_menu(view);
  check_renderer_choice(view);

  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
