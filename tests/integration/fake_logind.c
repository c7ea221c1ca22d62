/* Plays systemd-logind for tests: owns org.freedesktop.login1 on the system bus (point
 * DBUS_SYSTEM_BUS_ADDRESS at a private one) and answers Manager.Inhibit with one end of a pipe,
 * as logind does. Prints "ready" once it owns the name, "inhibit WHAT|WHO|WHY|MODE" for every
 * inhibitor handed out and "released" when the caller closes it. Runs until killed. */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "dbus_stand_in.h"

static const char* kXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg name='what' type='s' direction='in'/><arg name='who' type='s' "
    "direction='in'/>"
    "<arg name='why' type='s' direction='in'/><arg name='mode' type='s' direction='in'/>"
    "<arg name='pipe_fd' type='h' direction='out'/></method>"
    "</interface></node>";

/* The read end gives end-of-file once every copy of the write end is closed. */
static gboolean on_hangup(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  printf("released\n");
  fflush(stdout);
  g_io_channel_shutdown(channel, FALSE, NULL);
  return G_SOURCE_REMOVE;
}

static void on_call(GDBusConnection* bus, const char* sender, const char* path, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  (void)bus;
  (void)sender;
  (void)path;
  (void)iface;
  (void)method;
  (void)data;
  const char *what, *who, *why, *mode;
  g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
  int ends[2];
  if (pipe(ends) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
    return;
  }
  GIOChannel* channel = g_io_channel_unix_new(ends[0]);
  g_io_channel_set_close_on_unref(channel, TRUE);
  g_io_add_watch(channel, G_IO_HUP | G_IO_IN | G_IO_ERR, on_hangup, NULL);
  g_io_channel_unref(channel);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1); /* takes the write end */
  printf("inhibit %s|%s|%s|%s\n", what, who, why, mode);
  fflush(stdout);
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
  g_object_unref(fds);
}

static void on_owned(GDBusConnection* bus, const char* name) {
  (void)bus;
  (void)name;
  printf("ready\n");
  fflush(stdout);
}

int main(void) {
  const StandIn logind = {
      .bus = G_BUS_TYPE_SYSTEM,
      .name = "org.freedesktop.login1",
      .path = "/org/freedesktop/login1",
      .xml = kXml,
      .vtable = {on_call, NULL, NULL, {0}},
      .on_owned = on_owned,
      .not_owned = "fake_logind: no system bus, or the name is taken",
  };
  return run_stand_in(&logind);
}
