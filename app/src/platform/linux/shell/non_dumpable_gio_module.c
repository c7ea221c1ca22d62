/* Loaded by GIO into WebKit's network process (see network_process_guard.hpp), and into every
 * other process of the app that uses GIO: each is made non-dumpable, so no core file is written
 * and no other process of the same user may attach to it or read its memory. It registers
 * nothing. */
#include <gio/gio.h>
#include <sys/prctl.h>

G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
  (void)module;
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

G_MODULE_EXPORT void g_io_module_unload(GIOModule* module) { (void)module; }
