/* A keyring service that keeps its callers waiting, for tests: `tessel-test-slow-secrets DELAY_MS`
 * owns org.freedesktop.secrets on the session bus and answers every method call made to it
 * (the service's own, its properties, its peer interface) only after DELAY_MS, and then with an
 * error, as a hung or very slow keyring daemon would. It prints "ready" once it owns the name,
 * then one line "call INTERFACE.MEMBER" for every call it receives. */
#include <gio/gio.h>

#include <stdio.h>
#include <stdlib.h>

static guint delay_ms;

struct Held {
  GDBusConnection* connection;
  GDBusMessage* call;
};

static gboolean answer_late(gpointer data) {
  struct Held* held = data;
  GDBusMessage* reply =
      g_dbus_message_new_method_error(held->call, "org.freedesktop.DBus.Error.Failed", "%s", "the test keyring gave up");
  g_dbus_connection_send_message(held->connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, NULL);
  g_object_unref(reply);
  g_object_unref(held->call);
  g_object_unref(held->connection);
  g_free(held);
  return G_SOURCE_REMOVE;
}

/* Runs on GDBus's own thread: every call is held back and answered from the main loop. */
static GDBusMessage* hold_calls(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  (void)data;
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  printf("call %s.%s\n", g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "",
         g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "");
  fflush(stdout);
  struct Held* held = g_new0(struct Held, 1);
  held->connection = g_object_ref(connection);
  held->call = message; /* the filter owns the message; it is dropped from dispatch */
  GSource* timer = g_timeout_source_new(delay_ms);
  g_source_set_callback(timer, answer_late, held, NULL);
  g_source_attach(timer, NULL);
  g_source_unref(timer);
  return NULL;
}

static void on_acquired(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)data;
  fprintf(stderr, "tessel-test-slow-secrets: could not own %s\n", name);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tessel-test-slow-secrets DELAY_MS\n");
    return 2;
  }
  delay_ms = (guint)strtoul(argv[1], NULL, 10);
  GError* error = NULL;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (connection == NULL) {
    fprintf(stderr, "tessel-test-slow-secrets: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(connection, hold_calls, NULL, NULL);
  g_bus_own_name_on_connection(connection, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired,
                               on_lost, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
