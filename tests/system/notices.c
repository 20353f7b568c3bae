/* A desktop notification service for tests, on the session bus: `tessel-test-notices FILE
 * [--click]` owns org.freedesktop.Notifications and appends one line "SUMMARY|BODY" to FILE for
 * every notice shown; with --click it then invokes the notice's default action, as a click on it
 * would. Written in C and answering at once: WebKit gives the service 20 ms to tell its
 * capabilities, and without an answer shows no notice for the rest of the process's life. */
#include <gio/gio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";
static const char kPath[] = "/org/freedesktop/Notifications";
static const char kInterface[] = "org.freedesktop.Notifications";

static const char* out_file;
static gboolean click;
static guint32 next_id = 1;

struct Click {
  GDBusConnection* connection;
  guint32 id;
};

static gboolean invoke_default(gpointer data) {
  struct Click* c = data;
  g_dbus_connection_emit_signal(c->connection, NULL, kPath, kInterface, "ActionInvoked",
                                g_variant_new("(us)", c->id, "default"), NULL);
  g_object_unref(c->connection);
  g_free(c);
  return G_SOURCE_REMOVE;
}

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  (void)sender, (void)path, (void)iface, (void)data;
  if (strcmp(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"actions", "body", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "tessel-tests", "tessel", "1", "1.2"));
  } else if (strcmp(method, "CloseNotification") == 0) {
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (strcmp(method, "Notify") == 0) {
    const gchar *summary, *body;
    g_autofree const gchar** actions = NULL;
    g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", NULL, NULL, NULL, &summary, &body, &actions, NULL, NULL);
    const guint32 id = next_id++;
    FILE* f = fopen(out_file, "a");
    if (f != NULL) {
      fprintf(f, "%s|%s\n", summary, body);
      fclose(f);
    }
    gboolean has_default = FALSE;
    for (const gchar** a = actions; a != NULL && a[0] != NULL && a[1] != NULL; a += 2) {
      if (strcmp(a[0], "default") == 0) has_default = TRUE;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    if (click && has_default) {
      struct Click* c = g_new(struct Click, 1);
      c->connection = g_object_ref(connection);
      c->id = id;
      g_timeout_add(500, invoke_default, c);
    }
  }
}

static const GDBusInterfaceVTable kVtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* node = data;
  /* The object is there before the name is: no call can find the name without it. */
  g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &kVtable, NULL, NULL, NULL);
}

static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)data;
  fprintf(stderr, "tessel-test-notices: could not own %s\n", name);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tessel-test-notices FILE [--click]\n");
    return 2;
  }
  out_file = argv[1];
  click = argc > 2 && strcmp(argv[2], "--click") == 0;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, NULL, on_lost, node, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
