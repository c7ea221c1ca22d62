#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/shell/instance_key.hpp"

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
// Who is who is proven with the session's instance key (instance_key.hpp): a launch hands over
// only to an owner of the id that answers its challenge, so a program that took the id first
// (or a Talko that hangs) cannot swallow it: the launch then runs on its own and says so on
// stderr. And the running app toggles the recording only for a launch that answered the app's
// challenge in turn, that is, one that came through the app's own launcher (the command line,
// the desktop entry's action); the same action asked over D-Bus by any other program is refused
// with a line on stderr, and nothing changes on screen. Bringing the window to the front is
// left open to any program, as desktops do.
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

  // Registers this process as the application. When a Talko already is, sends it `request` and
  // answers true: this process has nothing more to do and exits with status 0.
  bool hand_over(const LaunchRequest& request);

  // What the running application does with the requests of later launches and of the desktop
  // entry's actions. Set before the event loop runs; requests are handled only from there on.
  void serve(Handlers handlers);

 private:
  friend struct InstanceAccess;
  static void on_activate(GApplication*, gpointer self);
  static void on_toggle_action(GSimpleAction*, GVariant*, gpointer self);
  void make_application(GApplicationFlags flags);
  std::optional<InstanceKey::Nonce> prove_primary(const InstanceKey::Nonce& ours);

  GtkApplication* app_ = nullptr;
  Handlers handlers_;
  std::optional<InstanceKey> key_;
  std::string token_;            // of the request being handled, from its platform data
  bool request_proven_ = false;  // the request being handled came through the app's launcher
  guint exported_ = 0;           // the challenge's object on the bus, while primary
  // The challenges this app answered and the launches may use once, with when they expire.
  struct Challenge {
    InstanceKey::Nonce theirs;
    std::chrono::steady_clock::time_point until;
  };
  std::map<InstanceKey::Nonce, Challenge> answered_;
  // What this launch adds to its request: the primary's nonce and the answer to it.
  std::optional<std::pair<InstanceKey::Nonce, std::string>> launch_proof_;
};

}  // namespace talko
