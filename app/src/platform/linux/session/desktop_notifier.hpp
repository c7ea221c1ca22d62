#pragma once

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

namespace talko {

// Desktop notifications through org.freedesktop.Notifications on the session bus. Sending never
// waits and never reports: with no notification service (or no bus) nothing is shown and
// nothing is said. Main thread, for the whole process.
//
// The server is asked once for its capabilities; notifications sent before it answers wait for
// that answer (a fraction of a second), so each body is escaped exactly when the server reads
// markup.
class DesktopNotifier {
 public:
  DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;
  ~DesktopNotifier();

  void notify(const std::string& summary, const std::string& body);

 private:
  enum class Markup { kAsking, kRead, kNotRead };
  static void on_capabilities(GObject* bus, GAsyncResult* result, gpointer self);
  void send(const std::string& summary, const std::string& body);

  GDBusConnection* bus_ = nullptr;
  GCancellable* asking_ = nullptr;
  Markup markup_ = Markup::kNotRead;
  std::vector<std::pair<std::string, std::string>> waiting_;  // summary, body; until the answer
};

}  // namespace talko
