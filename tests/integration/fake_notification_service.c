/* Stands in for the desktop's notification server in tests: owns org.freedesktop.Notifications
 * on the session bus and prints "notify APP_NAME|SUMMARY|BODY" for every Notify call, answering
 * with a fresh id as a real server does. Runs until killed. With --markup it advertises
 * "body-markup", as GNOME Shell's and most servers do, and reads bodies as markup. */
#include <gio/gio.h>
#include <stdio.h>

#include "dbus_stand_in.h"

/* GDBus checks incoming arguments against these signatures before on_call runs, so Notify's types
   here must stay in step with the format string that unpacks them. */
static const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

static gboolean markup = FALSE;

static void on_call(GDBusConnection* bus, const char* sender, const char* path, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  static guint32 next_id = 0;
  (void)bus; (void)sender; (void)path; (void)iface; (void)data;
  if (g_strcmp0(method, "Notify") == 0) {
    const char *app = NULL, *icon = NULL, *summary = NULL, *body = NULL;
    guint32 replaces = 0;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, NULL, NULL, NULL);
    printf("notify %s|%s|%s\n", app, summary, body);
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next_id));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char* caps[] = {"body", markup ? "body-markup" : NULL, NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "talko-tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

/* Runs after stand_in_register has exported the object, so a client that waits for this line finds
   Notify being served. */
static void on_owned(GDBusConnection* bus, const char* name) {
  (void)bus;
  printf("serving %s\n", name);
  fflush(stdout);
}

int main(int argc, char** argv) {
  markup = argc > 1 && g_strcmp0(argv[1], "--markup") == 0;
  const StandIn notifications = {
      .bus = G_BUS_TYPE_SESSION,
      .name = "org.freedesktop.Notifications",
      .path = "/org/freedesktop/Notifications",
      .xml = kXml,
      .vtable = {on_call, NULL, NULL, {0}},
      .on_owned = on_owned,
      .not_owned = NULL,
  };
  return run_stand_in(&notifications);
}
