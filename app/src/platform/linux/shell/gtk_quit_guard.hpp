#pragma once

#include <gtk/gtk.h>

namespace talko {

struct AppState;

// Quitting on the user's request (the window's close button, Ctrl+Q, Ctrl+W, the tray's
// "Выход"): at once when nothing would be lost; while a meeting is being recorded, finished or
// sent, or an unsent one is held, only after the user says so in a question whose default
// answer is to stay. Signals (the session ending) do not come here: they end the process as
// always. Main thread only.
class QuitGuard {
 public:
  explicit QuitGuard(AppState& state) : state_(state) {}
  QuitGuard(const QuitGuard&) = delete;
  QuitGuard& operator=(const QuitGuard&) = delete;

  // The window the question belongs to; set once the window exists.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  // Ends the event loop now, or asks (a second request while the question shows brings it to the
  // front). The loop's end is the process's end with status 0.
  void request_quit();

 private:
  static void on_response(GtkDialog* dialog, gint response, gpointer self);

  AppState& state_;
  GtkWindow* parent_ = nullptr;
  GtkWidget* question_ = nullptr;
};

}  // namespace talko
