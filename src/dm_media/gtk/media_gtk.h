#pragma once

// The media subsystem's GTK adapter: the save dialog, shown on the GTK main thread.
#include "dm_media/save.h"

#include <gtk/gtk.h>

#include <memory>

namespace tessel::dm_media {

// A SaveDialog showing the desktop portal's file chooser where GTK would use it (a sandbox, or
// GTK_USE_PORTAL=1), else GTK's own, fitted to the work area of the parent's screen; transient
// for `parent` while that window exists. Register it in the Registry under
// SaveDialog. Make it on the GTK main thread; ask() must be called from another thread (it
// waits for the main thread) and throws when called on the main thread.
std::shared_ptr<SaveDialog> make_gtk_save_dialog(GtkWindow* parent);

}  // namespace tessel::dm_media
