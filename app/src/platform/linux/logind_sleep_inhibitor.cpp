#include "platform/linux/logind_sleep_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace talko {
namespace {

constexpr const char* kWhy = "Идёт запись или отправка встречи";
constexpr int kCallTimeoutMs = 5000;

// Asks logind for a sleep inhibitor; answers its descriptor, or -1 when none can be had. A
// connection of our own (not the shared one) so a system bus that goes away never ends the
// process, and nothing of it stays open once the descriptor is in hand.
int take_inhibitor() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!address) return -1;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus) return -1;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Talko", kWhy, "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fds, nullptr, nullptr);
  int fd = -1;
  if (reply && fds) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, nullptr);  // a duplicate of our own
  }
  if (reply) g_variant_unref(reply);
  if (fds) g_object_unref(fds);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return fd;
}

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor() : thread_([this](std::stop_token stop) { run(stop); }) {}

LogindSleepInhibitor::~LogindSleepInhibitor() {
  thread_.request_stop();
  changed_.notify_all();
}

void LogindSleepInhibitor::set_needed(bool needed) noexcept {
  {
    std::lock_guard lock(mutex_);
    needed_ = needed;
  }
  changed_.notify_all();
}

void LogindSleepInhibitor::run(std::stop_token stop) {
  int held = -1;
  // Once logind has failed to answer, each later wish asks again: it may have started since.
  bool asked_in_vain = false;
  for (;;) {
    bool needed;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return needed_ != (held >= 0 || asked_in_vain); });
      if (stop.stop_requested()) break;
      needed = needed_;
    }
    if (needed) {
      held = take_inhibitor();
      asked_in_vain = held < 0;
    } else {
      if (held >= 0) ::close(held);
      held = -1;
      asked_in_vain = false;
    }
  }
  if (held >= 0) ::close(held);
}

}  // namespace talko
