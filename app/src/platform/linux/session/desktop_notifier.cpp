#include "platform/linux/session/desktop_notifier.hpp"

#include "lib/build_config.hpp"
#include "platform/linux/session/notification_markup.hpp"

namespace talko {
namespace {

// A server that does not answer this soon holds no notification back any longer.
constexpr int kAskTimeout_ms = 5000;

}  // namespace

DesktopNotifier::DesktopNotifier() {
  // No bus: notifications are simply not shown (the tray already said why on stderr).
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  markup_ = Markup::kAsking;
  asking_ = g_cancellable_new();
  g_dbus_connection_call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kAskTimeout_ms, asking_, on_capabilities, this);
}

DesktopNotifier::~DesktopNotifier() {
  if (asking_) {
    g_cancellable_cancel(asking_);
    g_object_unref(asking_);
  }
  if (bus_) g_object_unref(bus_);
}

void DesktopNotifier::on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the notifier is gone
  }
  g_clear_error(&error);
  auto* self = static_cast<DesktopNotifier*>(data);
  bool markup = false;
  if (answer) {
    GVariantIter* caps = nullptr;
    g_variant_get(answer, "(as)", &caps);
    for (const char* cap = nullptr; g_variant_iter_next(caps, "&s", &cap);) {
      if (g_strcmp0(cap, "body-markup") == 0) markup = true;
    }
    g_variant_iter_free(caps);
    g_variant_unref(answer);
  }
  // No answer (no server, or one that hangs): the notifications go as plain text, which is what
  // a server without the capability reads.
  self->markup_ = markup ? Markup::kRead : Markup::kNotRead;
  auto waiting = std::move(self->waiting_);
  for (const auto& [summary, body] : waiting) self->send(summary, body);
}

void DesktopNotifier::notify(const std::string& summary, const std::string& body) {
  if (!bus_) return;
  if (markup_ == Markup::kAsking) {
    waiting_.emplace_back(summary, body);
    return;
  }
  send(summary, body);
}

void DesktopNotifier::send(const std::string& summary, const std::string& body) {
  const std::string app_id(config::APP_ID);
  const std::string app_name(config::PRODUCT_NAME);
  // The summary is plain text to every server; it is made valid UTF-8 all the same.
  const std::string shown_summary = notification_body(summary, false);
  const std::string shown_body = notification_body(body, markup_ == Markup::kRead);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The desktop entry lets the server show our name and icon and group our notifications.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));  // normal
  // Fire and forget: without a callback an error answer (no such service) is dropped unseen,
  // and the window's thread never waits for the server.
  g_dbus_connection_call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, app_id.c_str(),
                                       shown_summary.c_str(), shown_body.c_str(), nullptr, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace talko
