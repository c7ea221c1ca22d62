#include "platform/linux/session/notification_markup.hpp"

#include <glib.h>

namespace talko {

std::string notification_body(std::string_view text, bool server_reads_markup) {
  // D-Bus carries only UTF-8, and the escaping reads it as such.
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  char* escaped = server_reads_markup ? g_markup_escape_text(valid, -1) : nullptr;
  std::string out(escaped ? escaped : valid);
  g_free(escaped);
  g_free(valid);
  return out;
}

}  // namespace talko
