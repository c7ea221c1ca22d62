#include "platform/linux/session/desktop_notifier.hpp"

#include "lib/build_config.hpp"

namespace talko {

DesktopNotifier::DesktopNotifier() {
  // No bus: notifications are simply not shown (the tray already said why on stderr).
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

DesktopNotifier::~DesktopNotifier() {
  if (bus_) g_object_unref(bus_);
}

void DesktopNotifier::notify(const std::string& summary, const std::string& body) {
  if (!bus_) return;
  const std::string app_id(config::APP_ID);
  const std::string app_name(config::PRODUCT_NAME);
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
                                       summary.c_str(), body.c_str(), nullptr, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace talko
