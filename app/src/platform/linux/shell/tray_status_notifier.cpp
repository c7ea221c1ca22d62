#include "platform/linux/shell/tray_status_notifier.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "lib/build_config.hpp"
#include "lib/tray_menu.hpp"
#include "platform/linux/shell/gtk_icons.hpp"

namespace talko {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/><signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The tray's pixmap list for one embedded icon; empty when it does not decode. Not floating.
GVariant* icon_pixmap(std::string_view name) {
  GVariantBuilder icons;
  g_variant_builder_init(&icons, G_VARIANT_TYPE("a(iiay)"));
  if (GdkPixbuf* icon = load_app_icon(name)) {
    const auto argb = argb32_network_order(rgba_pixels(icon));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&icons, "(ii@ay)", gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon), bytes);
    g_object_unref(icon);
  }
  return g_variant_ref_sink(g_variant_builder_end(&icons));
}

GVariant* no_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

void on_menu_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "talko-id"));
  if (id) static_cast<TrayIcon*>(self)->activate(id, timestamp);
}

}  // namespace

TrayIcon::TrayIcon(Actions actions)
    : actions_(std::move(actions)),
      tooltip_(kTrayTooltip),
      icon_(icon_pixmap("32x32.png")),
      recording_icon_(icon_pixmap("recording-32x32.png")) {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    std::fprintf(stderr, "talko-desktop: no tray icon: no session bus (%s)\n",
                 error ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }

  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : kTrayMenu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    const std::string label(entry.label);
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    g_object_set_data_full(G_OBJECT(item), "talko-id", g_strndup(entry.id.data(), entry.id.size()), g_free);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item_activated), this);
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  menu_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_, root);
  g_object_unref(root);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &kVTable, this,
                                                 nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!object_id_) {
    std::fprintf(stderr, "talko-desktop: no tray icon: %s\n", error ? error->message : "cannot export it");
    g_clear_error(&error);
    return;
  }

  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  own_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

TrayIcon::~TrayIcon() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (own_id_) g_bus_unown_name(own_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_) g_object_unref(menu_);
  if (bus_) g_object_unref(bus_);
  g_variant_unref(icon_);
  g_variant_unref(recording_icon_);
}

void TrayIcon::emit(const char* signal) {
  if (!object_id_) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

void TrayIcon::show_recording(bool recording) {
  if (recording == recording_) return;
  recording_ = recording;
  emit("NewIcon");
  emit("NewTitle");
}

void TrayIcon::set_tooltip(const std::string& text) {
  if (text == tooltip_) return;
  tooltip_ = text;
  emit("NewToolTip");
}

void TrayIcon::activate(const std::string& id, std::uint32_t timestamp) {
  const Activation activation{std::exchange(activation_token_, {}), timestamp};
  if (id == "open" && actions_.open) actions_.open(activation);
  if (id == "site" && actions_.site) actions_.site();
  if (id == "quit" && actions_.quit) actions_.quit();
}

void TrayIcon::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // Hosts on Wayland hand over an activation token just before they deliver the click it
  // belongs to; only the latest one is kept.
  if (std::string_view(method) == "ProvideXdgActivationToken") {
    const char* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    static_cast<TrayIcon*>(self)->activation_token_ = token ? token : "";
  }
  // The icon itself has no click action: hosts open the menu (ItemIsMenu).
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayIcon::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* property, GError** error, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const std::string_view p(property);
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(std::string(config::APP_ID).c_str());
  if (p == "Title")
    return g_variant_new_string(tray->recording_ ? std::string(kRecordingTitle).c_str() : "Talko");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
      p == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (p == "IconPixmap") return g_variant_ref(tray->recording_ ? tray->recording_icon_ : tray->icon_);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmap();
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), tray->tooltip_.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void TrayIcon::on_watcher_appeared(GDBusConnection* bus, const char*, const char*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void TrayIcon::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  if (tray->told_no_watcher_) return;
  tray->told_no_watcher_ = true;
  std::fprintf(stderr,
               "talko-desktop: no tray host on this desktop yet; the tray icon appears when one starts\n");
}

}  // namespace talko
