/* Takes Talko's application id on the session bus before Talko starts, as any GApplication
 * with that id would: it serves activation and the same "toggle-recording" action, and prints
 * "squatting" once it holds the id and "activated" or "toggled" for every request it gets.
 * Runs until killed. */
#include <gio/gio.h>
#include <stdio.h>

/* The first activation is the squatter's own start (g_application_run activates once). */
static void on_activate(GApplication* app, gpointer data) {
  static gboolean started = FALSE;
  (void)app;
  (void)data;
  printf(started ? "activated\n" : "squatting\n");
  started = TRUE;
  fflush(stdout);
}

static void on_toggle(GSimpleAction* action, GVariant* parameter, gpointer data) {
  (void)action;
  (void)parameter;
  (void)data;
  printf("toggled\n");
  fflush(stdout);
}

static void on_startup(GApplication* app, gpointer data) {
  (void)data;
  g_application_hold(app);
}

int main(void) {
  GApplication* app = g_application_new("ru.talko.desktop", G_APPLICATION_DEFAULT_FLAGS);
  GSimpleAction* toggle = g_simple_action_new("toggle-recording", NULL);
  g_signal_connect(toggle, "activate", G_CALLBACK(on_toggle), NULL);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(toggle));
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), NULL);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  return g_application_run(app, 0, NULL);
}
