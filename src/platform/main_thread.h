#pragma once
// Handing work to the GTK main thread.

#include <glib.h>

namespace tessel::platform {

// Runs `fn(data)` on the thread that owns the default main context (the GTK main thread): at
// once when called there, else from that thread's loop, in the order of the calls. Unlike
// g_main_context_invoke, never on the calling thread, which GLib does whenever the context is
// free at that moment (before the loop runs, after it ended, between two turns driven by
// g_main_context_iteration). `destroy(data)` follows the call.
void on_main_thread(GSourceFunc fn, gpointer data, GDestroyNotify destroy = nullptr);

}  // namespace tessel::platform
