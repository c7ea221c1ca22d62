#pragma once

#include <gio/gio.h>

#include <string>

namespace talko {

// Desktop notifications through org.freedesktop.Notifications on the session bus. Sending never
// waits and never reports: with no notification service (or no bus) nothing is shown and
// nothing is said. Main thread, for the whole process.
class DesktopNotifier {
 public:
  DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;
  ~DesktopNotifier();

  void notify(const std::string& summary, const std::string& body);

 private:
  GDBusConnection* bus_ = nullptr;
};

}  // namespace talko
