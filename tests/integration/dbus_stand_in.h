/* What each D-Bus stand-in does around its own handlers: owns a well-known name on a bus, serves
 * the first interface of its introspection XML at one object path, says so once the name is its
 * own, and runs until killed. */
#pragma once
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct {
  GBusType bus;
  const char* name;
  const char* path;
  const char* xml;
  GDBusInterfaceVTable vtable;
  /* Called once the name is owned: the line the test waits for. */
  void (*on_owned)(GDBusConnection* bus, const char* name);
  /* Printed to stderr, ending the process with status 1, when the name cannot be owned; NULL: the
   * stand-in stays, unowned, until killed. */
  const char* not_owned;
} StandIn;

static void stand_in_register(GDBusConnection* bus, const char* name, gpointer data) {
  const StandIn* s = data;
  (void)name;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(s->xml, NULL);
  g_dbus_connection_register_object(bus, s->path, node->interfaces[0], &s->vtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(node);
}

static void stand_in_owned(GDBusConnection* bus, const char* name, gpointer data) {
  const StandIn* s = data;
  s->on_owned(bus, name);
}

static void stand_in_lost(GDBusConnection* bus, const char* name, gpointer data) {
  const StandIn* s = data;
  (void)bus;
  (void)name;
  if (!s->not_owned) return;
  fprintf(stderr, "%s\n", s->not_owned);
  exit(1);
}

static int run_stand_in(const StandIn* s) {
  g_bus_own_name(s->bus, s->name, G_BUS_NAME_OWNER_FLAGS_NONE, stand_in_register, stand_in_owned,
                 stand_in_lost, (gpointer)s, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
