#pragma once

// The media subsystem's WebKitGTK adapters: the `dmmedia` scheme on a web context and the
// save dialog. Everything here runs its GTK and WebKit calls on the GTK main thread.
#include "core/context.h"
#include "dm_media/save.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tessel::dm_media {

// Registers "dmmedia" on `web_context` (as a CORS-enabled, secure scheme so the page may
// fetch it). The callback only derives the request's values and starts a runtime task; the
// answer is finished on the main thread. `ctx` (its config, registry and runtime) must
// outlive the web context.
void register_webkit_scheme(WebKitWebContext* web_context, const Context& ctx);

// A SaveDialog showing GtkFileChooserNative (the desktop portal where there is one),
// transient for `parent` while that window exists. Register it in the Registry under
// SaveDialog. Make it on the GTK main thread; ask() must be called from another thread (it
// waits for the main thread) and throws when called on the main thread.
std::shared_ptr<SaveDialog> make_gtk_save_dialog(GtkWindow* parent);

}  // namespace tessel::dm_media
