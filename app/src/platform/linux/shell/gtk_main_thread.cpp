/*
 * Passes work to GLib's default main context, boxed on the heap so that it outlives the call.
 */
#include "platform/linux/shell/gtk_main_thread.hpp"

#include <glib.h>

namespace talko {

void run_on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // When the caller already owns the context, fn runs before this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace talko
