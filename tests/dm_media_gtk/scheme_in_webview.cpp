// The dmmedia scheme inside a real WebKitGTK web view: a page on the app's own scheme fetches
// media from a loopback upstream through the scheme and reports what it received.
// Run under a display (xvfb-run); exits 0 when every check holds. The page's origin differs
// from the scheme's, so script sees only the CORS-safelisted answer headers (Content-Type);
// the others reach the media stack but not the page.
#include "shell/gtk_shell.h"
#include "shell/schemes.h"
#include "dm_media/media.h"
#include "shell/commands.h"
#include "support/http_server.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <regex>
#include <string>

namespace {

using tessel::test::HttpReply;
using tessel::test::HttpRequest;

// Neighbouring bytes differ by 7 modulo 256, so a body cut at the wrong offset shows in its first
// byte: byte 0 is 3, byte 10 is 73 and byte 4999 is 180.
std::string voice() {
  std::string s(5000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Plays the service. The whole target is compared, so the voice body is served only if the scheme
// built exactly this path and query from the identifier; any other target gets the 404 text that
// the page expects for "e404".
HttpReply upstream(const HttpRequest& r) {
  static const std::string body = voice();
  if (r.target == "/api/dm/messages/image?msg=voice") {
    std::smatch m;
    const std::string range = r.header("range");
    static const std::regex re(R"(bytes=(\d+)-(\d+))");
    // Only a range with both ends matches; without one the whole body goes out with 200. Both ends
    // are inclusive, hence the + 1: "bytes=10-19" yields 10 bytes.
    if (std::regex_match(range, m, re)) {
      const std::size_t a = std::stoul(m[1]), b = std::stoul(m[2]);
      return HttpReply::make(206, body.substr(a, b - a + 1),
                             {{"Content-Type", "audio/mp4"},
                              {"Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/5000"}});
    }
    return HttpReply::make(200, body, {{"Content-Type", "audio/mp4"}});
  }
  return HttpReply::make(404, "no such message", {{"Content-Type", "text/plain"}});
}

// The fetches run one after another, and note() stores a rejection as an "error: ..." string under
// its key, so one failed fetch still lets the others run and the single report be posted.
const char kPage[] = R"(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const out = {};
  const note = (k, f) => f().then(v => { out[k] = v; }, e => { out[k] = 'error: ' + e; });
  await note('whole', async () => {
    const r = await fetch('dmmedia://localhost/voice');
    const b = await r.blob();
    const bytes = new Uint8Array(await b.arrayBuffer());
    return { status: r.status, type: b.type, size: b.size, first: bytes[0], last: bytes[4999] };
  });
  await note('range', async () => {
    const r = await fetch('dmmedia://localhost/voice', { headers: { Range: 'bytes=10-19' } });
    const bytes = new Uint8Array(await r.arrayBuffer());
    return { status: r.status, size: bytes.length, first: bytes[0] };
  });
  await note('missing', async () => {
    const r = await fetch('dmmedia://localhost/e404');
    return { status: r.status, text: await r.text() };
  });
  await note('bad', async () => (await fetch('dmmedia://localhost/a.b')).status);
  window.webkit.messageHandlers.done.postMessage(JSON.stringify(out));
})();
</script>)";

// Shared by main and the two callbacks that can end the loop. The report is either the page's JSON
// or the plain text "timed out", which main tells apart by parsing it.
struct Outcome {
  std::string report;
  GMainLoop* loop;
};

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* o = static_cast<Outcome*>(data);
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  // The string is a new allocation owned by the caller, so it is copied into the report and then
  // freed.
  char* s = jsc_value_to_string(v);
  o->report = s;
  g_free(s);
  g_main_loop_quit(o->loop);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  // The stream reads straight from kPage, which is static and so needs no free function; the - 1
  // leaves out the array's terminating NUL.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

gboolean time_out(gpointer data) {
  auto* o = static_cast<Outcome*>(data);
  o->report = "timed out";
  g_main_loop_quit(o->loop);
  return G_SOURCE_REMOVE;
}

int fail(const std::string& what, const std::string& report) {
  std::fprintf(stderr, "FAIL: %s\nreport: %s\n", what.c_str(), report.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // The server comes first because its origin has to be in the config that the host is built from.
  tessel::test::HttpServer server(upstream);
  tessel::Config config = tessel::config_from_build();
  config.service_origin = server.origin();
  tessel::CommandHost host(config);
  tessel::dm_media::auth(host.table().context(), "jwt.token.here", "ws-1");

  WebKitWebContext* web_context = webkit_web_context_new();
  tessel::gtk::register_schemes(web_context, {{"dmmedia", tessel::schemes::media_handler(host)}});
  // Fetches from a page on a secure scheme are subject to mixed content rules, which concern the
  // scheme being fetched as well as the page's own.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        "testapp");
  webkit_web_context_register_uri_scheme(web_context, "testapp", serve_page, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The name "done" has to agree in three places: here, in the signal's detail below, and in the
  // page's messageHandlers.done. Handler and signal are both set up before the page is loaded.
  webkit_user_content_manager_register_script_message_handler(ucm, "done");
  Outcome outcome{"", g_main_loop_new(nullptr, FALSE)};
  g_signal_connect(ucm, "script-message-received::done", G_CALLBACK(on_done), &outcome);
  // The context and the content manager can only be given at construction, so the view is made
  // with g_object_new and both properties.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "testapp://app/index.html");
  // Without this limit, a page that never posts its report would keep the loop running forever.
  g_timeout_add_seconds(60, time_out, &outcome);
  g_main_loop_run(outcome.loop);
  gtk_widget_destroy(window);

  // With exceptions turned off, text that is not JSON comes back as a discarded value, which the
  // check below turns into a failure.
  const auto r = nlohmann::json::parse(outcome.report, nullptr, false);
  std::printf("%s\n", outcome.report.c_str());
  if (r.is_discarded()) return fail("no report", outcome.report);
  const std::string v = voice();
  const auto& whole = r["whole"];
  // The is_object test comes first because a failed fetch leaves a string here. The casts matter
  // where char is signed: byte 4999 would read as -76, while the page reports 180.
  if (!whole.is_object() || whole["status"] != 200 || whole["size"] != 5000 || whole["type"] != "audio/mp4" ||
      whole["first"] != static_cast<unsigned char>(v[0]) || whole["last"] != static_cast<unsigned char>(v[4999]))
    return fail("whole body", outcome.report);
  const auto& missing = r["missing"];
  if (!missing.is_object() || missing["status"] != 404 || missing["text"] != "no such message")
    return fail("service error passed through", outcome.report);
  // The upstream only ever answers 200, 206 or 404, so a 400 for "a.b" must come from the scheme's
  // own side.
  if (r["bad"] != 400) return fail("bad identifier", outcome.report);
  const auto& range = r["range"];
  // A first byte of 73 rather than 3 shows that the slice starts at offset 10, not at the start of
  // the body.
  if (!range.is_object() || range["status"] != 206 || range["size"] != 10 || range["first"] != static_cast<unsigned char>(v[10]))
    return fail("range", outcome.report);
  return 0;
}
