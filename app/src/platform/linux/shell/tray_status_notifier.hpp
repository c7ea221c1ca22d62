#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

typedef struct _DbusmenuServer DbusmenuServer;

namespace talko {

// The tray icon: a StatusNotifierItem on the session bus with its menu served by dbusmenu. It
// registers with the desktop's StatusNotifierWatcher; with none on the bus it says so in one
// line on stderr, stays exported, and registers as soon as a watcher appears, so a desktop
// without a tray never stops the app. Lives on the main thread for the whole process.
class TrayIcon {
 public:
  // What the desktop said about the user's click, for bringing a window forward: the
  // xdg-activation token the tray host provided beforehand (empty if none) and the X11 time of
  // the menu event (0 if unknown).
  struct Activation {
    std::string token;
    std::uint32_t timestamp = 0;
  };
  struct Actions {
    std::function<void(const Activation&)> open;  // "Открыть Talko"
    std::function<void()> site;                   // "Мои встречи (сайт)"
    std::function<void()> quit;                   // "Выход"
  };

  explicit TrayIcon(Actions actions);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // Runs the action of a menu item by its id; unknown ids do nothing. A token the host provided
  // is used by this one action and then forgotten.
  void activate(const std::string& id, std::uint32_t timestamp);

  // Switches between the app's icon and the recording icon (the same tile with a red dot) and
  // between the titles "Talko" and the recording title, and tells the tray host (NewIcon,
  // NewTitle).
  void show_recording(bool recording);
  // Replaces the tooltip's text and tells the tray host (NewToolTip).
  void set_tooltip(const std::string& text);

 private:
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
  void emit(const char* signal);

  Actions actions_;
  GDBusConnection* bus_ = nullptr;
  DbusmenuServer* menu_ = nullptr;
  std::string bus_name_;
  std::string activation_token_;
  unsigned object_id_ = 0;
  unsigned own_id_ = 0;
  unsigned watch_id_ = 0;
  bool told_no_watcher_ = false;
  bool recording_ = false;
  std::string tooltip_;
  // Decoded once, kept for the process (floating references sunk).
  GVariant* icon_ = nullptr;
  GVariant* recording_icon_ = nullptr;
};

}  // namespace talko
