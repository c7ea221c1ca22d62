// Loaded by WebKit into every web process of the window. The password the user types and the
// answers of the application's commands pass through a web process's memory, so each one is made
// non-dumpable as the application's own process is: no core file, and no other process of the
// same user may attach to it or read its memory.
#include <sys/prctl.h>
#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
