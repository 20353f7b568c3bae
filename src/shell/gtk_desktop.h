#pragma once

// The app on the desktop: tray icon and launcher badge with the unread total, spell checking in
// the page's language, page zoom, and links of the app's own scheme. GTK main thread only.

#include "platform/desktop.h"
#include "platform/pause.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessel::gtk {

struct WindowHooks {
  std::function<void()> show;    // show, un-minimise and focus
  std::function<void()> toggle;  // hide when shown and focused, else show
  std::function<void()> quit;
  std::function<void()> show_minimised = {};  // show, minimised where the desktop allows
};

// The tray icon (StatusNotifierItem through libayatana-appindicator3, loaded at run time when
// the library is installed), the launcher entry's count (the Unity LauncherEntry signal), the
// spelling languages of the view's web context and the hand-over of links to the view's page.
// Safe to call from any thread. It looks for a tray at once; with `hidden_start` (the window
// is not shown) and no tray, it shows the window through `hooks.show_minimised` so the app can
// be found. With `pauses` (which must outlive it) the tray menu pauses and resumes desktop
// notices, shows the pause in force, ends it on time and tells the page of every change.
std::shared_ptr<platform::DesktopPresence> make_desktop_presence(const std::string& bundle_id,
                                                                 const std::string& product_name, WebKitWebView* view,
                                                                 WindowHooks hooks, bool hidden_start = false,
                                                                 platform::NoticePauses* pauses = nullptr);

// The window's size, position and maximised state, kept in `config_dir`/window.json: restored
// now (before the window is shown) onto the monitors there are, and written again a moment
// after they stop changing.
void keep_window_place(GtkWindow* window, const std::filesystem::path& config_dir);
// Writes a change still waiting for its moment (at quit).
void flush_window_place(GtkWindow* window);

// Ctrl+= / Ctrl++ / Ctrl+- / Ctrl+0 on the application: page zoom in steps, kept in
// `config_dir`/view.ini across restarts.
void install_zoom(GtkApplication* app, WebKitWebView* view, const std::filesystem::path& config_dir);

// The zoom steps and the step nearest to a level (exposed for tests).
double zoom_step(double level, int direction);

// Hands a link of the app's scheme to the page: the parsed link, or a note that it was not
// understood (`link` empty). The page says when it listens (`desktop_links_ready`, through the
// presence); until then, and again from the start of each new load of the page, links wait, in
// the order they came.
void deliver_app_link(WebKitWebView* view, const std::optional<platform::AppLink>& link);

}  // namespace tessel::gtk
