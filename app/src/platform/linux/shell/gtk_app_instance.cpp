#include "platform/linux/shell/gtk_app_instance.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/build_config.hpp"

// GtkApplication, plus a look at each request's platform data: the token the launch brought is
// what lets the window take the focus, and GTK keeps it to itself; the proof a launch brings
// says it came through the app's own launcher.
struct TalkoApplication {
  GtkApplication parent;
};
struct TalkoApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(TalkoApplication, talko_application, GTK_TYPE_APPLICATION)

namespace talko {

namespace {

// The action a launch with --toggle-recording asks for; the desktop entry's action runs that
// launch, so both take the same road.
constexpr const char* kToggleAction = "toggle-recording";
constexpr const char* kInstanceKey = "talko-app-instance";
// The challenge: the launch's nonce in, the primary's nonce and its answer out.
constexpr const char* kProofInterface = "ru.talko.desktop.Instance";
constexpr const char* kProofXml =
    "<node><interface name='ru.talko.desktop.Instance'>"
    "<method name='Prove'><arg type='ay' name='launch_nonce' direction='in'/>"
    "<arg type='ay' name='primary_nonce' direction='out'/><arg type='s' name='answer' "
    "direction='out'/></method>"
    "</interface></node>";
// How long a running Talko may take to answer, and how long its challenge stays usable.
constexpr int kProveTimeout_ms = 3000;
constexpr auto kChallengeLife = std::chrono::seconds(30);
constexpr std::size_t kMostChallenges = 16;
// Where a launch's proof travels in the request's platform data.
constexpr const char* kNonceKey = "talko-primary-nonce";
constexpr const char* kProofKey = "talko-launch-proof";

AppInstance* instance_of(GApplication* app) {
  return static_cast<AppInstance*>(g_object_get_data(G_OBJECT(app), kInstanceKey));
}

GVariant* bytes_variant(const InstanceKey::Nonce& nonce) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nonce.data(), nonce.size(), 1);
}

std::optional<InstanceKey::Nonce> nonce_of(GVariant* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  InstanceKey::Nonce nonce{};
  if (size != nonce.size()) return std::nullopt;
  std::copy_n(data, nonce.size(), nonce.begin());
  return nonce;
}

}  // namespace

struct InstanceAccess {
  static void before_emit(AppInstance& instance, GVariant* platform_data) {
    // Newer launchers name the Wayland token; GTK 3 sends it (or an X11 startup id) as the
    // startup id.
    const char* token = nullptr;
    if (!g_variant_lookup(platform_data, "activation-token", "&s", &token)) {
      g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token);
    }
    instance.token_ = token ? token : "";
    instance.request_proven_ = proven(instance, platform_data);
  }

  static void after_emit(AppInstance& instance) {
    instance.token_.clear();
    instance.request_proven_ = false;
  }

  // Whether the request answers a challenge this app set and has not seen answered yet.
  static bool proven(AppInstance& instance, GVariant* platform_data) {
    if (!instance.key_) return false;
    GVariant* nonce_bytes = g_variant_lookup_value(platform_data, kNonceKey, G_VARIANT_TYPE_BYTESTRING);
    const char* proof = nullptr;
    const bool has_proof = g_variant_lookup(platform_data, kProofKey, "&s", &proof);
    const auto nonce = nonce_bytes ? nonce_of(nonce_bytes) : std::nullopt;
    if (nonce_bytes) g_variant_unref(nonce_bytes);
    if (!has_proof || !nonce) return false;
    const auto challenge = instance.answered_.find(*nonce);
    if (challenge == instance.answered_.end()) return false;
    const InstanceKey::Nonce theirs = challenge->second.theirs;
    const bool fresh = std::chrono::steady_clock::now() < challenge->second.until;
    instance.answered_.erase(challenge);  // one use, right or wrong
    return fresh && instance.key_->is_answer(proof, "launcher", *nonce, theirs);
  }

  static void add_proof(AppInstance& instance, GVariantBuilder* builder) {
    if (!instance.launch_proof_) return;
    g_variant_builder_add(builder, "{sv}", kNonceKey, bytes_variant(instance.launch_proof_->first));
    g_variant_builder_add(builder, "{sv}", kProofKey,
                          g_variant_new_string(instance.launch_proof_->second.c_str()));
  }

  static void answer_challenge(AppInstance& instance, GVariant* parameters,
                               GDBusMethodInvocation* invocation) {
    GVariant* bytes = g_variant_get_child_value(parameters, 0);
    const auto theirs = nonce_of(bytes);
    g_variant_unref(bytes);
    if (!instance.key_ || !theirs) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                    "no instance key");
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(instance.answered_, [now](const auto& entry) { return entry.second.until <= now; });
    if (instance.answered_.size() >= kMostChallenges) instance.answered_.erase(instance.answered_.begin());
    const InstanceKey::Nonce ours = InstanceKey::fresh_nonce();
    instance.answered_[ours] = {*theirs, now + kChallengeLife};
    const std::string answer = instance.key_->answer("primary", *theirs, ours);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ays)", bytes_variant(ours), answer.c_str()));
  }

  static bool export_challenge(AppInstance& instance, GDBusConnection* bus, const char* path,
                               GError** error) {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          if (g_strcmp0(method, "Prove") == 0) {
            answer_challenge(*static_cast<AppInstance*>(data), parameters, invocation);
          } else {
            g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                          G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
          }
        },
        nullptr,
        nullptr,
        {nullptr}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kProofXml, error);
    if (!node) return false;
    instance.exported_ =
        g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, &instance, nullptr, error);
    g_dbus_node_info_unref(node);
    return instance.exported_ != 0;
  }

  static void unexport_challenge(AppInstance& instance, GDBusConnection* bus) {
    if (instance.exported_) g_dbus_connection_unregister_object(bus, instance.exported_);
    instance.exported_ = 0;
  }
};

namespace {

void before_emit(GApplication* app, GVariant* platform_data) {
  if (AppInstance* instance = instance_of(app)) InstanceAccess::before_emit(*instance, platform_data);
  G_APPLICATION_CLASS(talko_application_parent_class)->before_emit(app, platform_data);
}

void after_emit(GApplication* app, GVariant* platform_data) {
  if (AppInstance* instance = instance_of(app)) InstanceAccess::after_emit(*instance);
  G_APPLICATION_CLASS(talko_application_parent_class)->after_emit(app, platform_data);
}

void add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(talko_application_parent_class)->add_platform_data(app, builder);
  if (AppInstance* instance = instance_of(app)) InstanceAccess::add_proof(*instance, builder);
}

// Runs before the id is asked for on the bus, so a launch that finds this process primary finds
// its challenge there too.
gboolean dbus_register(GApplication* app, GDBusConnection* bus, const char* path, GError** error) {
  if (!G_APPLICATION_CLASS(talko_application_parent_class)->dbus_register(app, bus, path, error))
    return FALSE;
  AppInstance* instance = instance_of(app);
  return !instance || InstanceAccess::export_challenge(*instance, bus, path, error);
}

void dbus_unregister(GApplication* app, GDBusConnection* bus, const char* path) {
  if (AppInstance* instance = instance_of(app)) InstanceAccess::unexport_challenge(*instance, bus);
  G_APPLICATION_CLASS(talko_application_parent_class)->dbus_unregister(app, bus, path);
}

}  // namespace
}  // namespace talko

static void talko_application_class_init(TalkoApplicationClass* klass) {
  GApplicationClass* app = G_APPLICATION_CLASS(klass);
  app->before_emit = talko::before_emit;
  app->after_emit = talko::after_emit;
  app->add_platform_data = talko::add_platform_data;
  app->dbus_register = talko::dbus_register;
  app->dbus_unregister = talko::dbus_unregister;
}

static void talko_application_init(TalkoApplication*) {}

namespace talko {

AppInstance::AppInstance() { make_application(G_APPLICATION_DEFAULT_FLAGS); }

void AppInstance::make_application(GApplicationFlags flags) {
  const std::string id(config::APP_ID);
  app_ = GTK_APPLICATION(
      g_object_new(talko_application_get_type(), "application-id", id.c_str(), "flags", flags, nullptr));
  g_object_set_data(G_OBJECT(app_), kInstanceKey, this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  GSimpleAction* toggle = g_simple_action_new(kToggleAction, nullptr);
  g_signal_connect(toggle, "activate", G_CALLBACK(on_toggle_action), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(toggle));
  g_object_unref(toggle);
}

std::optional<InstanceKey::Nonce> AppInstance::prove_primary(const InstanceKey::Nonce& ours) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  if (!bus || !key_) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, g_application_get_application_id(G_APPLICATION(app_)),
      g_application_get_dbus_object_path(G_APPLICATION(app_)), kProofInterface, "Prove",
      g_variant_new("(@ay)", bytes_variant(ours)), G_VARIANT_TYPE("(ays)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kProveTimeout_ms, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* bytes = g_variant_get_child_value(reply, 0);
  const char* answer = nullptr;
  g_variant_get_child(reply, 1, "&s", &answer);
  const auto theirs = nonce_of(bytes);
  const bool right = theirs && key_->is_answer(answer, "primary", ours, *theirs);
  g_variant_unref(bytes);
  g_variant_unref(reply);
  if (!right) return std::nullopt;
  return theirs;
}

bool AppInstance::hand_over(const LaunchRequest& request) {
  key_ = InstanceKey::of_session();
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    // Another process may own the id without answering; running alone beats not running.
    std::fprintf(stderr, "talko-desktop: cannot register on the session bus: %s\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_))) return false;

  // Another process owns the id: it gets the request only if it proves it is Talko.
  const InstanceKey::Nonce ours = InstanceKey::fresh_nonce();
  const auto primary = prove_primary(ours);
  if (!primary) {
    std::fprintf(stderr,
                 "talko-desktop: the program that holds %s on the session bus is not a Talko that answers; "
                 "starting on its own\n",
                 g_application_get_application_id(G_APPLICATION(app_)));
    // The registered one is kept, unused, for the life of the process: GIO has no way to take
    // a registration back.
    g_object_set_data(G_OBJECT(app_), kInstanceKey, nullptr);
    make_application(G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) g_clear_error(&error);
    return false;
  }
  // GtkApplication adds this launch's startup id to the request, and the running one hands it
  // to the display before its handler runs, so the window may take the focus.
  if (request.toggle_recording) {
    launch_proof_.emplace(*primary, key_->answer("launcher", *primary, ours));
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
  if (!instance->request_proven_) {
    std::fprintf(stderr,
                 "talko-desktop: a request to toggle the recording that did not come through "
                 "talko-desktop --toggle-recording was ignored\n");
    return;
  }
  if (instance->handlers_.toggle_recording) instance->handlers_.toggle_recording(instance->token_);
}

}  // namespace talko
