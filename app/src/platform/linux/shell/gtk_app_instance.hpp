#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

namespace talko {

// What a launch asks of the application.
struct LaunchRequest {
  bool toggle_recording = false;  // start a recording, or stop and send the running one
};

// One Talko per desktop session: the GtkApplication that owns the application id on the session
// bus. The first launch becomes the application and keeps the window, the tray and the recorder;
// a later launch hands its request to it (with the desktop's activation token, which GTK
// forwards as the launch's startup id) and ends. Without a session bus every launch runs on its
// own, as before there was one.
//
// Main thread only. Made once after GTK is initialised and kept for the life of the process.
class AppInstance {
 public:
  // Each is given the activation token or startup id of the launch that asked (empty when it
  // brought none), for the window to take the focus with.
  struct Handlers {
    std::function<void(std::string_view token)> present;           // bring the window to the front
    std::function<void(std::string_view token)> toggle_recording;  // as LaunchRequest::toggle_recording
  };

  AppInstance();
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

  // Registers this process as the application. When another process already is, sends it
  // `request` and answers true: this process has nothing more to do and exits with status 0.
  bool hand_over(const LaunchRequest& request);

  // What the running application does with the requests of later launches and of the desktop
  // entry's actions. Set before the event loop runs; requests are handled only from there on.
  void serve(Handlers handlers);

 private:
  friend struct InstanceAccess;
  static void on_activate(GApplication*, gpointer self);
  static void on_toggle_action(GSimpleAction*, GVariant*, gpointer self);

  GtkApplication* app_ = nullptr;
  Handlers handlers_;
  std::string token_;  // of the request being handled, from its platform data
};

}  // namespace talko
