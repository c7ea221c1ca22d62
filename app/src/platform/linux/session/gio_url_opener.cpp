#include "platform/linux/session/gio_url_opener.hpp"

#include <gio/gio.h>

namespace talko {

void GioUrlOpener::open(const std::string& url) {
  GError* error = nullptr;
  // Errors (no handler for the scheme, a malformed address) are ignored by design: the user
  // simply sees nothing open.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) g_clear_error(&error);
}

}  // namespace talko
