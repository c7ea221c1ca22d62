#include "platform/linux/session/gio_url_opener.hpp"

#include <gio/gio.h>

namespace talko {

void GioUrlOpener::open(const std::string& url) {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const LaunchVariable& variable : launch_environment_) {
    if (variable.value) {
      g_app_launch_context_setenv(context, variable.name.c_str(), variable.value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, variable.name.c_str());
    }
  }
  GError* error = nullptr;
  // Errors (no handler for the scheme, a malformed address) are ignored by design: the user
  // simply sees nothing open.
  if (!g_app_info_launch_default_for_uri(url.c_str(), context, &error)) g_clear_error(&error);
  g_object_unref(context);
}

}  // namespace talko
