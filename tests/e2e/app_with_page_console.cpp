// The desktop application exactly as talko-desktop runs it, plus a console into its page for the
// end-to-end test: each line on stdin is the body of an async JavaScript function, run in the
// page; each answer is one line on stdout, {"value": …} or {"error": "…"}. A line that starts
// with "!" is a command for the window instead (see run_window_command). The test drives and
// reads the page through the page's own elements instead of clicking pixels.
#include <gtk/gtk.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "keeper/keeper_link.hpp"
#include "platform/linux/shell/gtk_main_window.hpp"
#include "platform/linux/shell/gtk_run.hpp"
#include "platform/linux/shell/launch_options.hpp"

namespace {

WebKitWebView* g_view = nullptr;
talko::MainWindow* g_main_window = nullptr;

void answer(const nlohmann::json& line) {
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    answer({{"error", error ? error->message : "script failed"}});
    g_clear_error(&error);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  answer({{"value", json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json()}});
  g_free(json);
  g_object_unref(value);
}

// A line "!iconify" or "!present" does to the window what a desktop would: minimizes it, or
// brings it back as the tray's "open" does.
void run_window_command(const char* command) {
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(g_view)));
  if (g_str_equal(command, "iconify")) {
    gtk_window_iconify(window);
  } else if (g_str_equal(command, "present")) {
    g_main_window->present("", 0);
  } else {
    answer({{"error", std::string("unknown window command ") + command}});
    return;
  }
  answer({{"value", true}});
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  if (line && g_str_has_prefix(line, "!")) {
    run_window_command(g_strstrip(line + 1));
  } else if (line) {
    webkit_web_view_call_async_javascript_function(g_view, line, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, nullptr);
    g_free(line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // As talko-desktop starts: its keeper first, then what a crashed launch left.
  talko::keeper::start();
  talko::keeper::take_over_crashed_launch();
  // The same options as talko-desktop: a second launch of this program hands its request over.
  const auto launch = talko::read_launch_options(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (!launch) return launch.error();
  talko::run({.window_made =
                  [](talko::MainWindow& window) {
                    g_view = window.web_view();
                    g_main_window = &window;
                    GIOChannel* in = g_io_channel_unix_new(0);
                    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
                  }},
             *launch);
}
