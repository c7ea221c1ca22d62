/* Plays the desktop's tray for tests: owns org.kde.StatusNotifierWatcher on the session bus
 * and prints "registered SENDER SERVICE" for every item that registers, and "signal SENDER NAME"
 * for every change an item announces (NewIcon, NewToolTip, ...), as a tray host listens for
 * them. Runs until killed. */
#include <gio/gio.h>
#include <stdio.h>

#include "dbus_stand_in.h"

/* The properties declared here are read through on_get, and a new one needs a branch there or it
   is answered with a string array. */
static const char* kXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

static void on_call(GDBusConnection* bus, const char* sender, const char* path, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  (void)bus; (void)path; (void)iface; (void)data;
  /* Only item registrations are printed. A host registration goes straight to the empty reply
     below, which both methods need, as a caller would otherwise wait until its timeout. */
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = NULL;
    g_variant_get(params, "(&s)", &service);
    /* The sender is the caller's unique bus name, such as :1.42, and the service is the string it
       passed, printed unchanged. */
    printf("registered %s %s\n", sender, service);
    fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, NULL);
}

/* Answers property reads with new floating values, whose ownership passes to GDBus; error stays
   unset because no branch fails. */
static GVariant* on_get(GDBusConnection* bus, const char* sender, const char* path, const char* iface,
                        const char* prop, GError** error, gpointer data) {
  (void)bus; (void)sender; (void)path; (void)iface; (void)error; (void)data;
  if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* RegisteredStatusNotifierItems gets an empty array; the explicit length 0 is what allows the
     NULL pointer. */
  return g_variant_new_strv(NULL, 0);
}

static void on_item_signal(GDBusConnection* bus, const char* sender, const char* path, const char* iface,
                           const char* signal, GVariant* params, gpointer data) {
  (void)bus; (void)path; (void)iface; (void)params; (void)data;
  printf("signal %s %s\n", sender, signal);
  fflush(stdout);
}

/* Subscribes before printing, so a test that starts its item after the "watching" line does not
   miss early signals. */
static void on_owned(GDBusConnection* bus, const char* name) {
  /* The NULL sender, member, path and first argument match anything, so signals are reported from
     every item on the bus, registered or not. */
  g_dbus_connection_signal_subscribe(bus, NULL, "org.kde.StatusNotifierItem", NULL, NULL, NULL,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_item_signal, NULL, NULL);
  printf("watching %s\n", name);
  fflush(stdout);
}

int main(void) {
  /* Unlike a service without properties, this one needs a getter in the vtable; the setter stays
     NULL because each property is read-only. */
  const StandIn watcher = {
      .bus = G_BUS_TYPE_SESSION,
      .name = "org.kde.StatusNotifierWatcher",
      .path = "/StatusNotifierWatcher",
      .xml = kXml,
      .vtable = {on_call, on_get, NULL, {0}},
      .on_owned = on_owned,
      .not_owned = NULL,
  };
  return run_stand_in(&watcher);
}
