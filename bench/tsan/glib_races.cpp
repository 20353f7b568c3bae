// Three data races between a std::thread and code that GLib calls: an idle callback on the
// default main loop, a callback on a main loop of a GThread, and the function of a GTask run on
// GLib's worker pool. Each writes a plain variable that a std::thread writes too, with nothing
// ordering the two. The thread checker must report all three (bench/tsan/run shows it); a
// setting that hides them also hides races in the app's own main-loop and worker code.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int idle_value = 0;
int loop_thread_value = 0;
int task_value = 0;

gboolean write_and_quit(gpointer data) {
  idle_value = 2;
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

// Race 1: an idle callback of the default main loop.
void idle_race() {
  std::thread other([] { idle_value = 1; });
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(write_and_quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  other.join();
}

gboolean loop_thread_write(gpointer data) {
  loop_thread_value = 2;
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

gpointer run_loop(gpointer data) {
  g_main_loop_run(static_cast<GMainLoop*>(data));
  return nullptr;
}

// Race 2: a callback on the main loop a GThread runs.
void loop_thread_race() {
  std::thread other([] { loop_thread_value = 1; });
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, loop_thread_write, loop, nullptr);
  g_source_attach(source, context);
  g_source_unref(source);
  GThread* thread = g_thread_new("loop", run_loop, loop);
  g_thread_join(thread);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  other.join();
}

void task_write(GTask* task, gpointer, gpointer, GCancellable*) {
  task_value = 2;
  g_task_return_boolean(task, TRUE);
}

// Race 3: the function of a GTask on GLib's worker pool.
void task_race() {
  std::thread other([] { task_value = 1; });
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_run_in_thread_sync(task, task_write);
  g_object_unref(task);
  other.join();
}

}  // namespace

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "all";
  const bool all = std::strcmp(which, "all") == 0;
  if (all || std::strcmp(which, "idle") == 0) idle_race();
  if (all || std::strcmp(which, "thread-loop") == 0) loop_thread_race();
  if (all || std::strcmp(which, "task") == 0) task_race();
  std::printf("values %d %d %d\n", idle_value, loop_thread_value, task_value);
  return 0;
}
