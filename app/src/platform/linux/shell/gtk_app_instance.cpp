#include "platform/linux/shell/gtk_app_instance.hpp"

#include <cstdio>
#include <string>

#include "lib/build_config.hpp"

// GtkApplication, plus a look at each request's platform data: the token the launch brought is
// what lets the window take the focus, and GTK keeps it to itself.
struct TalkoApplication {
  GtkApplication parent;
};
struct TalkoApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(TalkoApplication, talko_application, GTK_TYPE_APPLICATION)

namespace talko {

struct InstanceAccess {
  static void set_token(AppInstance& instance, const char* token) { instance.token_ = token ? token : ""; }
};

namespace {

// The action a launch with --toggle-recording asks for; the desktop entry's action runs that
// launch, so both take the same road.
constexpr const char* kToggleAction = "toggle-recording";
constexpr const char* kInstanceKey = "talko-app-instance";

void before_emit(GApplication* app, GVariant* platform_data) {
  // Newer launchers name the Wayland token; GTK 3 sends it (or an X11 startup id) as the
  // startup id.
  const char* token = nullptr;
  if (!g_variant_lookup(platform_data, "activation-token", "&s", &token)) {
    g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token);
  }
  if (auto* instance = static_cast<AppInstance*>(g_object_get_data(G_OBJECT(app), kInstanceKey))) {
    InstanceAccess::set_token(*instance, token);
  }
  G_APPLICATION_CLASS(talko_application_parent_class)->before_emit(app, platform_data);
}

void after_emit(GApplication* app, GVariant* platform_data) {
  if (auto* instance = static_cast<AppInstance*>(g_object_get_data(G_OBJECT(app), kInstanceKey))) {
    InstanceAccess::set_token(*instance, nullptr);
  }
  G_APPLICATION_CLASS(talko_application_parent_class)->after_emit(app, platform_data);
}

}  // namespace
}  // namespace talko

static void talko_application_class_init(TalkoApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->before_emit = talko::before_emit;
  G_APPLICATION_CLASS(klass)->after_emit = talko::after_emit;
}

static void talko_application_init(TalkoApplication*) {}

namespace talko {

AppInstance::AppInstance() {
  const std::string id(config::APP_ID);
  app_ = GTK_APPLICATION(g_object_new(talko_application_get_type(), "application-id", id.c_str(), "flags",
                                      G_APPLICATION_DEFAULT_FLAGS, nullptr));
  g_object_set_data(G_OBJECT(app_), kInstanceKey, this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  GSimpleAction* toggle = g_simple_action_new(kToggleAction, nullptr);
  g_signal_connect(toggle, "activate", G_CALLBACK(on_toggle_action), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(toggle));
  g_object_unref(toggle);
}

bool AppInstance::hand_over(const LaunchRequest& request) {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    // Another process may own the id without answering; running alone beats not running.
    std::fprintf(stderr, "talko-desktop: cannot register on the session bus: %s\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_))) return false;
  // GtkApplication adds this launch's startup id to the request, and the running one hands it
  // to the display before its handler runs, so the window may take the focus.
  if (request.toggle_recording) {
    g_action_group_activate_action(G_ACTION_GROUP(app_), kToggleAction, nullptr);
  } else {
    g_application_activate(G_APPLICATION(app_));
  }
  // Both are sent without waiting for an answer: make sure they left before the process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return true;
}

void AppInstance::serve(Handlers handlers) { handlers_ = std::move(handlers); }

void AppInstance::on_activate(GApplication*, gpointer self) {
  auto* instance = static_cast<AppInstance*>(self);
  if (instance->handlers_.present) instance->handlers_.present(instance->token_);
}

void AppInstance::on_toggle_action(GSimpleAction*, GVariant*, gpointer self) {
  auto* instance = static_cast<AppInstance*>(self);
  if (instance->handlers_.toggle_recording) instance->handlers_.toggle_recording(instance->token_);
}

}  // namespace talko
