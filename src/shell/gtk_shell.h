#pragma once

// The GTK/WebKit adapter. Only the `tessel_gtk` target (and the start-up bench) include this
// header; everything it builds on is window-system free. Every function here runs on the GTK
// main thread.

#include "platform/main_thread.h"
#include "shell/bridge.h"
#include "shell/schemes.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tessel::gtk {

using platform::on_main_thread;

// Registers every scheme with `context` in the one place the app does so: each is secure and
// CORS-enabled (module scripts of the page need both); requests reach the scheme's handler,
// whose answer is delivered back on the main thread.
void register_schemes(WebKitWebContext* context, std::vector<schemes::Scheme> list);

// Installs the bridge on `manager`: the bootstrap script (top frame of the app origin only, at
// document start) and the reply-capable message handler that hands each message to
// bridge::handle and returns its envelope on the main thread.
void install_bridge(WebKitUserContentManager* manager, const CommandTable& table,
                    const std::string& bootstrap, std::string token, bridge::ShellOps ops);

// The per-process page material: a fresh bridge token, the bootstrap carrying it and the policy
// that allows exactly that bootstrap.
struct PageSetup {
  std::string token;
  std::string bootstrap;
  std::string csp;
  static PageSetup for_config(const Config& config);
};

// The app's web view (`config` and `table` must outlive it): its own web context (data under the user's data and cache folders,
// sandboxed when the configuration says so) with the app's schemes, the bridge, the settings,
// and the page's rules: the main frame stays on the app origin, other frames reach only the
// service origin, no new windows, no permission but desktop notifications (a click on one calls
// `ops.show_window`). The page is not loaded yet.
WebKitWebView* create_web_view(const Config& config, const CommandTable& table, std::vector<schemes::Scheme> schemes,
                               const PageSetup& setup, bridge::ShellOps ops);

// Shows the window, un-minimises it and gives it focus, in that order.
void present_window(GtkWindow* window);

}  // namespace tessel::gtk
