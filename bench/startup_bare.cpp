// Start-up bench helper.
//   tessel-bench-bare [--sandbox]  a bare WebKitGTK window (no bridge, no policy, no rules)
//                                  showing the same embedded page at the same size: the
//                                  baseline the app's start-up is compared with.
//   tessel-bench-bare --rtt N      the shell's bridge against WebKit's own reply-capable
//                                  message handler: N sequential round trips each, printed as
//                                  one JSON line.
#include "shell/gtk_shell.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

using namespace tessel;

int bare(bool sandbox) {
  WebKitWebContext* context = webkit_web_context_new();
  // Has to come before the context starts its first web process; the setting cannot change after
  // that.
  webkit_web_context_set_sandbox_enabled(context, sandbox);
  gtk::register_schemes(context, {{page::kScheme, schemes::asset_handler({})}});
  GtkWidget* view = webkit_web_view_new_with_context(context);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The same 1040x720 area that painted() in the start-up probe reads from the screen, so change
  // the two together.
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page::kStartUrl);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Carries the script's outcome from the completion callback to rtt(). It lives on rtt()'s stack,
// which stays valid because rtt() keeps iterating the main loop until `done` is set.
struct Rtt {
  bool done = false;
  std::string result;
};

// Sends the message back unchanged, so the time measured is WebKit's own round trip. TRUE marks
// the message as handled.
gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

int rtt(int n) {
  Config config = config_from_build();
  config.devtools = false;
  Registry registry;
  Runtime runtime;
  CommandTable table{Context{config, registry, runtime}};
  // The command does no work, so its time is the cost of the bridge itself.
  table.sync("ping", args(), [](const Context&) { return Answer::ok(true); });
  const auto setup = gtk::PageSetup::for_config(config);
  WebKitWebView* view =
      gtk::create_web_view(config, table, {{page::kScheme, schemes::asset_handler(setup.csp)}}, setup, {});
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Connected before the handler is registered, so no message can arrive unheard. The name after
  // "::" must match the registered name and the one the script uses.
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // Loading is asynchronous: the loop below also checks for a null URI, since a view that has not
  // begun to load is not "loading" either.
  webkit_web_view_load_uri(view, page::kStartUrl);
  while (webkit_web_view_is_loading(view) || webkit_web_view_get_uri(view) == nullptr) g_main_context_iteration(nullptr, TRUE);

  // Each path makes 50 unmeasured warm-up calls, then n calls one after another, and reports the
  // mean: 200 calls in 30 ms give 0.15. A failed ping throws, which ends in the error branch of
  // the callback.
  const std::string body =
      "const time = async (f) => { for (let i = 0; i < 50; i++) await f();"
      "  const t0 = performance.now(); for (let i = 0; i < n; i++) await f(); return (performance.now() - t0) / n; };"
      "const port = window.webkit.messageHandlers.echo;"
      "const raw = await time(() => port.postMessage({ cmd: 'ping', args: {} }));"
      "const bridge = await time(async () => { const r = await tesselShell.invoke('ping', {}); if (!r.ok) throw r.error; });"
      "return JSON.stringify({ calls: n, bridge_ms: bridge, webkit_ms: raw });";
  Rtt state;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The key becomes the script's variable `n`; "i" is a 32-bit integer, matching the C++ int.
  g_variant_dict_insert(&dict, "n", "i", n);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* res, gpointer d) {
        auto* st = static_cast<Rtt*>(d);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), res, &error);
        if (value) {
          gchar* s = jsc_value_to_string(value);
          st->result = s;
          g_free(s);
          g_object_unref(value);
        } else {
          st->result = std::string("{\"error\":\"") + (error ? error->message : "?") + "\"}";
          g_clear_error(&error);
        }
        // Set last, once the result is stored. The callback runs on the thread that iterates the
        // loop, so no lock is needed.
        st->done = true;
      },
      &state);
  while (!state.done) g_main_context_iteration(nullptr, TRUE);
  std::printf("%s\n", state.result.c_str());
  // _exit does not flush stdio buffers, so without this a piped result line would be lost. It also
  // skips the destructors of the objects above.
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // gtk_init has already removed GTK's own options from argv. `--rtt` without a number falls
  // through to the bare window, with the sandbox off.
  if (argc == 3 && std::strcmp(argv[1], "--rtt") == 0) return rtt(std::atoi(argv[2]));
  return bare(argc == 2 && std::strcmp(argv[1], "--sandbox") == 0);
}
