#include "platform/linux/session/logind_sleep_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace talko {
namespace {

constexpr const char* kWhy = "Идёт запись или отправка встречи";
// For the whole request: connecting, the bus's greeting and logind's answer.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr int kCallTimeoutMs = 5000;

// Asks logind for a sleep inhibitor; answers its descriptor, or -1 when none can be had. A
// connection of our own (not the shared one) so a system bus that goes away never ends the
// process, and nothing of it stays open once the descriptor is in hand.
int ask_logind(GCancellable* cancel) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancel, nullptr);
  if (!address) return -1;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, nullptr);
  g_free(address);
  if (!bus) return -1;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Talko", kWhy, "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fds, cancel, nullptr);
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

// One request, shared by the thread that makes it and the one that waits for it.
struct InhibitRequest {
  std::mutex mutex;
  std::condition_variable_any answered;
  bool done = false;       // under mutex
  bool abandoned = false;  // under mutex
  int fd = -1;             // under mutex
  GCancellable* cancel = g_cancellable_new();
  ~InhibitRequest() { g_object_unref(cancel); }
};

// Asks logind on a thread of its own and waits at most kRequestTimeout (or until `stop`): a
// system bus that accepts the connection and then never answers must not keep the inhibitor
// from asking again for the next recording. A request given up on is cancelled, and a
// descriptor that still arrives is closed at once.
int take_inhibitor(std::stop_token stop) {
  auto request = std::make_shared<InhibitRequest>();
  std::thread([request] {
    const int fd = ask_logind(request->cancel);
    std::lock_guard lock(request->mutex);
    if (request->abandoned) {
      if (fd >= 0) ::close(fd);
    } else {
      request->fd = fd;
    }
    request->done = true;
    request->answered.notify_all();
  }).detach();
  std::unique_lock lock(request->mutex);
  request->answered.wait_until(lock, stop, std::chrono::steady_clock::now() + kRequestTimeout,
                               [&] { return request->done; });
  if (request->done) return request->fd;
  request->abandoned = true;
  g_cancellable_cancel(request->cancel);
  return -1;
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
      held = take_inhibitor(stop);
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
