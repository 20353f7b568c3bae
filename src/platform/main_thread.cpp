// Calls handed to the GTK main thread from any thread, in order.
#include "platform/main_thread.h"

#include <deque>
#include <mutex>

namespace tessel::platform {

namespace {

// Calls waiting for the main thread, in the order they were made. Handed over under a mutex of
// our own rather than only through GLib's source list, whose locking the thread checker cannot see.
struct MainCall {
  GSourceFunc fn;
  gpointer data;
  GDestroyNotify destroy;
};
std::mutex g_main_calls_mu;
std::deque<MainCall> g_main_calls;

gboolean run_main_call(gpointer) {
  MainCall call;
  {
    std::lock_guard lock(g_main_calls_mu);
    call = g_main_calls.front();
    g_main_calls.pop_front();
  }
  call.fn(call.data);
  if (call.destroy != nullptr) call.destroy(call.data);
  return G_SOURCE_REMOVE;
}

}  // namespace

void on_main_thread(GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn(data);
    if (destroy != nullptr) destroy(data);
    return;
  }
  {
    std::lock_guard lock(g_main_calls_mu);
    g_main_calls.push_back({fn, data, destroy});
  }
  // One turn of the loop per call; each takes the oldest waiting call.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_main_call, nullptr, nullptr);
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace tessel::platform
