// The app's web view in real WebKitGTK (under Xvfb): the bridge as the page sees it, the
// policy the page runs under, its navigation and permission rules, the window operations and
// the hand-over of links of the app's scheme.
#include "shell/commands.h"
#include "shell/gtk_desktop.h"
#include "shell/gtk_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace tessel {
namespace {

std::thread::id g_main_thread;

struct Page {
  Config config;
  Registry registry;
  Runtime runtime;
  CommandTable table{Context{config, registry, runtime}};
  gtk::PageSetup setup;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> sync_on_main{false};
  std::atomic<bool> async_off_main{false};
};

Page* g_page = nullptr;

void spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
}

// Runs an async function body in the main world of `view`'s page and returns its result as JSON.
json run_js_in(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    json result;
  } state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer d) {
        auto* st = static_cast<State*>(d);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (v == nullptr) {
          st->result = json{{"jsError", error ? error->message : "?"}};
          g_clear_error(&error);
        } else {
          gchar* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          st->result = text ? json::parse(text, nullptr, false) : json(nullptr);
          g_free(text);
          g_object_unref(v);
        }
        st->done = true;
      },
      &state);
  spin_until([&] { return state.done; });
  EXPECT_TRUE(state.done) << "no answer to: " << body;
  return state.result;
}

json run_js(const std::string& body) { return run_js_in(g_page->view, body); }

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_page = new Page;
    Page& p = *g_page;
    p.config = config_from_build();
    p.config.devtools = false;
    p.table.sync("echo_sync", args(text("s")), [](const Context&, std::string s) {
      g_page->sync_on_main = std::this_thread::get_id() == g_main_thread;
      return Answer::ok(s);
    });
    p.table.async("echo_async", args(text("s"), number("ms")), [](const Context&, std::string s, double ms) {
      g_page->async_off_main = std::this_thread::get_id() != g_main_thread;
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(ms)));
      return Answer::ok(s);
    });
    p.table.async("fail_async", args(), [](const Context&) { return Answer::fail("http_503"); });
    p.setup = gtk::PageSetup::for_config(p.config);
    bridge::ShellOps ops{[](const std::string& t) { gtk_window_set_title(g_page->window, t.c_str()); },
                         [] { gtk::present_window(g_page->window); }};
    p.view = gtk::create_web_view(p.config, p.table, {{page::kScheme, schemes::asset_handler(p.setup.csp)}}, p.setup,
                                  std::move(ops));
    p.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(p.window, 640, 480);
    gtk_container_add(GTK_CONTAINER(p.window), GTK_WIDGET(p.view));
    gtk_widget_show_all(GTK_WIDGET(p.window));
    webkit_web_view_load_uri(p.view, page::kStartUrl);
    spin_until([&] { return !webkit_web_view_is_loading(p.view) && webkit_web_view_get_uri(p.view) != nullptr; });
  }
};

TEST_F(WebViewTest, BridgeAnswersAsThePageSeesThem) {
  struct Case {
    const char* what;
    std::string js;
    json expected;
  };
  namespace t = bridge::texts;
  const std::string raw = "const port = window.webkit.messageHandlers.tessel;";
  const Case cases[] = {
      {"unknown command", "return await tesselShell.invoke('nope', {});",
       {{"ok", false}, {"error", "Command nope not found"}}},
      {"wrapper rejects with the plain text",
       "const b = await import('/core/bridge.js');"
       "try { await b.invoke('nope'); return 'resolved'; } catch (e) { return [typeof e, e]; }",
       {"string", "Command nope not found"}},
      {"wrapper resolves with the value",
       "const b = await import('/core/bridge.js'); return await b.invoke('echo_sync', { s: 'h\u00e9 \"x\"' });",
       "h\u00e9 \"x\""},
      {"async value", "return await tesselShell.invoke('echo_async', { s: 'later', ms: 20 });",
       {{"ok", true}, {"value", "later"}}},
      {"async failure text", "return await tesselShell.invoke('fail_async', {});", {{"ok", false}, {"error", "http_503"}}},
      {"binding error", "return await tesselShell.invoke('echo_sync', {});",
       {{"ok", false}, {"error", "invalid args `s` for command `echo_sync`: command echo_sync missing required key s"}}},
      {"arguments left out", "return await tesselShell.invoke('echo_sync');",
       {{"ok", false}, {"error", "invalid args `s` for command `echo_sync`: command echo_sync missing required key s"}}},
      {"arguments an array", "return await tesselShell.invoke('echo_sync', [1]);",
       {{"ok", false}, {"error", t::kArgsNotObject}}},
      {"arguments null", "return await tesselShell.invoke('echo_sync', null);",
       {{"ok", false}, {"error", t::kArgsNotObject}}},
      {"name not a text", "return await tesselShell.invoke(5, {});", {{"ok", false}, {"error", t::kCommandNotText}}},
      {"name missing", "return await tesselShell.invoke(undefined, {});", {{"ok", false}, {"error", t::kNoCommand}}},
      {"message without the token", raw + "return await port.postMessage({ cmd: 'echo_sync', args: { s: 'x' } });",
       {{"ok", false}, {"error", t::kForbidden}}},
      {"message with a wrong token",
       raw + "return await port.postMessage({ token: 'guess', cmd: 'echo_sync', args: { s: 'x' } });",
       {{"ok", false}, {"error", t::kForbidden}}},
      // Whatever else reaches the handler is refused before it is read: only text that opens
      // with the token goes further.
      {"message not an object", raw + "return await port.postMessage(5);", {{"ok", false}, {"error", t::kForbidden}}},
      {"message text not an object", raw + "return await port.postMessage('[1]');",
       {{"ok", false}, {"error", t::kForbidden}}},
      {"message text not JSON", raw + "return await port.postMessage('{\"cmd\":');",
       {{"ok", false}, {"error", t::kForbidden}}},
      {"message undefined", raw + "return await port.postMessage(undefined);", {{"ok", false}, {"error", t::kForbidden}}},
      {"huge message object", raw + "return await port.postMessage({ cmd: 'x', pad: 'x'.repeat(9 * 1024 * 1024) });",
       {{"ok", false}, {"error", t::kForbidden}}},
      {"huge message text", raw + "return await port.postMessage('x'.repeat(9 * 1024 * 1024));",
       {{"ok", false}, {"error", t::kTooLarge}}},
      {"deep message",
       raw + "let v = 0; for (let i = 0; i < 5000; i++) v = [v]; return await port.postMessage({ cmd: 'x', v });",
       {{"ok", false}, {"error", t::kForbidden}}},
      {"a function among the arguments is left out as JSON leaves it out",
       "return await tesselShell.invoke('echo_sync', { s: () => 1 });",
       {{"ok", false}, {"error", "invalid args `s` for command `echo_sync`: command echo_sync missing required key s"}}},
      {"arguments that are not JSON",
       "const r = await tesselShell.invoke('echo_sync', { s: 1n }); return [r.ok, typeof r.error];", {false, "string"}},
      {"many async calls in flight, answered each with its own value",
       "const ps = []; for (let i = 0; i < 40; i++) ps.push(tesselShell.invoke('echo_async', { s: 'v' + i, ms: 40 - i }));"
       "const rs = await Promise.all(ps); return rs.every((r, i) => r.ok && r.value === 'v' + i);",
       true},
      {"app identity", "return [tesselShell.app.name, tesselShell.app.version];",
       {g_page->config.product_name, g_page->config.version}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_js(c.js), c.expected) << c.what;
  }
  EXPECT_TRUE(g_page->sync_on_main) << "a sync command ran off the main thread";
  EXPECT_TRUE(g_page->async_off_main) << "an async command ran on the main thread";
}

TEST_F(WebViewTest, PageRunsUnderThePolicy) {
  const std::string settle = "await new Promise((r) => setTimeout(r, 100));";
  struct Case {
    const char* what;
    std::string js;
    json expected;
  };
  const Case cases[] = {
      {"inline script in page content does not run",
       "const s = document.createElement('script'); s.textContent = 'window.__ran = 1;';"
       "document.head.append(s);" + settle + "return window.__ran === undefined;",
       true},
      {"inline event handler does not run",
       "const i = document.createElement('img'); i.setAttribute('onerror', 'window.__h = 1'); i.src = '/missing.png';"
       "document.body.append(i);" + settle + "return window.__h === undefined;",
       true},
      {"eval is refused", "try { eval('1'); return false; } catch (e) { return true; }", true},
      {"a script of the app's origin loads", "const m = await import('/core/bridge.js'); return typeof m.invoke;",
       "function"},
      {"the texts load as JSON modules of the app's origin",
       "const m = await import('/core/texts.js'); return [m.TEXTS.chat_title[0], m.TEXTS.errConnectFailed[1]];",
       {"TESSEL", "Connection failed. Please sign in again."}},
      {"a script from elsewhere does not load",
       "try { await import('data:text/javascript,export default 1'); return false; } catch (e) { return true; }",
       true},
      {"connections go only where the policy lists them",
       "try { await fetch('/index.html'); return false; } catch (e) { return true; }", true},
      {"an unknown file does not load", "try { await import('/nope.js'); return false; } catch (e) { return true; }",
       true},
      {"a base element cannot move the page's base address",
       "const b = document.createElement('base'); b.href = 'https://example.com/'; document.head.append(b);"
       "const u = document.baseURI; b.remove(); return u;",
       page::kStartUrl},
      {"a form cannot be submitted anywhere, nor an object embedded",
       "const seen = []; const on = (e) => seen.push(e.effectiveDirective);"
       "document.addEventListener('securitypolicyviolation', on);"
       "const f = document.createElement('form'); f.action = '/index.html'; document.body.append(f); f.requestSubmit();"
       "const o = document.createElement('object'); o.data = '/favicon.svg'; o.type = 'image/svg+xml';"
       "document.body.append(o);" + settle + settle +
       "f.remove(); o.remove(); document.removeEventListener('securitypolicyviolation', on);"
       "return [...new Set(seen)].sort();",
       {"form-action", "object-src"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_js(c.js), c.expected) << c.what;
}

// The share of dark pixels in a rectangle of what the web view shows (0 when no snapshot).
double dark_share(int x0, int y0, int w, int h) {
  struct State {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } st;
  webkit_web_view_get_snapshot(
      g_page->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer d) {
        auto* s = static_cast<State*>(d);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        s->done = true;
      },
      &st);
  spin_until([&] { return st.done; });
  if (st.surface == nullptr) return 0;
  cairo_surface_flush(st.surface);
  const unsigned char* data = cairo_image_surface_get_data(st.surface);
  const int stride = cairo_image_surface_get_stride(st.surface);
  const int sw = cairo_image_surface_get_width(st.surface), sh = cairo_image_surface_get_height(st.surface);
  long dark = 0, all = 0;
  for (int y = y0; y < std::min(y0 + h, sh); ++y) {
    for (int x = x0; x < std::min(x0 + w, sw); ++x) {
      const unsigned char* px = data + y * stride + x * 4;  // B, G, R, A
      ++all;
      if (px[0] < 60 && px[1] < 60 && px[2] < 60) ++dark;
    }
  }
  cairo_surface_destroy(st.surface);
  return all == 0 ? 0 : static_cast<double>(dark) / static_cast<double>(all);
}

// A one-page PDF whose page is a black rectangle.
constexpr const char kBlackPdf[] =
    "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 "
    ">>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>\nendobj\n4 0 "
    "obj\n<< /Length 25 >>\nstream\n0 0 0 rg 0 0 300 200 re f\nendstream\nendobj\nxref\n0 5\n0000000000 65535 f "
    "\n0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \n0000000202 00000 n \ntrailer\n<< /Size 5 /Root 1 "
    "0 R >>\nstartxref\n277\n%%EOF\n";

// Shows the file viewer's PDF frame for `content` (the file's own type: text/html) over the page.
void show_pdf_frame(const std::string& content) {
  const json shown = run_js(
      "document.querySelectorAll('.test-pdf').forEach((f) => f.remove());"
      "const { pdfFrame } = await import('/chat/file-viewer.js');"
      "const f = await pdfFrame(new Blob([" + json(content).dump() + "], { type: 'text/html' }), 'x.pdf');"
      "f.classList.add('test-pdf');"
      "f.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:420px;border:0;z-index:2147483647';"
      "document.body.append(f); return f.getAttribute('sandbox');");
  EXPECT_EQ(shown, "allow-scripts allow-same-origin");
}

// The file viewer's PDFs show in the web view's own PDF viewer; an HTML file named x.pdf shows
// as a broken PDF and can never act as the app's page: its frame has an origin of its own.
TEST_F(WebViewTest, PdfPreviewInTheFileViewer) {
  show_pdf_frame(kBlackPdf);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  double share = 0;
  while ((share = dark_share(20, 60, 560, 340)) < 0.3 && std::chrono::steady_clock::now() < until) {
    const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    spin_until([&] { return std::chrono::steady_clock::now() > pause; }, std::chrono::seconds(1));
  }
  EXPECT_GE(share, 0.3) << "the PDF's black page is not shown";

  run_js("window.__heard = []; window.addEventListener('message', (e) => window.__heard.push(String(e.data))); return 0;");
  show_pdf_frame(
      "<body style='background:#000'><script>document.title = 'ran';"
      "try { parent.document.title = 'pwned'; } catch (e) {}"
      "parent.postMessage('ran', '*');"
      "try { window.webkit.messageHandlers.tessel.postMessage('{}'); } catch (e) {}</script></body>");
  run_js("await new Promise((r) => setTimeout(r, 4000)); return 0;");
  EXPECT_EQ(run_js("return [document.title === 'pwned', window.__heard.length];"), json({false, 0}));
  EXPECT_EQ(run_js("const f = document.querySelector('.test-pdf');"
                   "try { return f.contentWindow.document ? 'same origin' : 'none'; } catch (e) { return 'opaque'; }"),
            "opaque");
  EXPECT_LT(dark_share(20, 60, 560, 340), 0.3) << "the HTML file was rendered";
  run_js("document.querySelectorAll('.test-pdf').forEach((f) => f.remove()); return 0;");
  EXPECT_STREQ(webkit_web_view_get_uri(g_page->view), page::kStartUrl);
}

TEST_F(WebViewTest, PageStaysOnItsOriginAndGetsNoPermissions) {
  EXPECT_EQ(run_js("return window.open('tessel://app/index.html') === null;"), true) << "new window";
  run_js("location.href = 'https://example.com/'; await new Promise((r) => setTimeout(r, 300)); return 0;");
  spin_until([] { return !webkit_web_view_is_loading(g_page->view); });
  EXPECT_STREQ(webkit_web_view_get_uri(g_page->view), page::kStartUrl) << "main frame left the app origin";
  EXPECT_EQ(run_js("return location.href;"), page::kStartUrl);

  // The app's origin holds the notification permission from the start (the page asks only while
  // it is "default", so it never asks here); a request is refused like every other, since WebKit
  // cannot tell which frame asks, and WebKit then reports the refusal to that document.
  EXPECT_EQ(run_js("return Notification.permission;"), "granted");
  EXPECT_EQ(run_js("return await Notification.requestPermission();"), "denied");
  EXPECT_EQ(run_js("return Notification.permission;"), "denied");
  EXPECT_EQ(run_js("return await new Promise((r) => navigator.geolocation.getCurrentPosition("
                   "() => r('allowed'), (e) => r(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code)));"),
            "denied");
}

TEST_F(WebViewTest, WindowOperations) {
  EXPECT_EQ(run_js("return await tesselShell.setTitle('\uD14C\uC140');"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_STREQ(gtk_window_get_title(g_page->window), "\uD14C\uC140");
  gtk_widget_hide(GTK_WIDGET(g_page->window));
  ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(g_page->window)));
  EXPECT_EQ(run_js("const b = await import('/core/bridge.js'); await b.showWindow(); return 1;"), 1);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(g_page->window)));
  EXPECT_STREQ(webkit_web_view_get_uri(g_page->view), page::kStartUrl) << "the page was reloaded";
}

// Links of the app's scheme wait until the page listens: those that came while the app was
// starting (started by a link, or a link clicked while it starts at login) reach the page's own
// handler, in order, even when the page's code arrives after WebKit has reported the load
// finished; later ones go at once; a new load of the page has to say again that it listens.
// Spell checking follows the page's language from the first word the page says (Korean, the
// default language, included), and falls back to English where the language has no dictionary.
TEST_F(WebViewTest, SpellingFollowsThePageLanguage) {
  Config config = g_page->config;
  config.bundle_id += ".spelling";
  WebKitWebView* view = gtk::create_web_view(config, g_page->table, {}, g_page->setup, {});
  g_object_ref_sink(view);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  auto presence = gtk::make_desktop_presence(config.bundle_id, config.product_name, view, {});
  const auto in_use = [&] {
    std::vector<std::string> out;
    if (!webkit_web_context_get_spell_checking_enabled(context)) return out;
    if (const gchar* const* langs = webkit_web_context_get_spell_checking_languages(context)) {
      for (; *langs != nullptr; ++langs) out.emplace_back(*langs);
    }
    return out;
  };
  const struct {
    const char* lang;
    const char* dictionary;  // as installed by scripts/deps.sh
  } cases[] = {{"ko", "ko_KR"}, {"ja", "en_US"}, {"en", "en_US"}, {"ko", "ko_KR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(presence->set_language(c.lang), c.dictionary);
    const std::vector<std::string> expected{c.dictionary};
    spin_until([&] { return in_use() == expected; }, std::chrono::seconds(10));
    EXPECT_EQ(in_use(), expected);
  }
  presence.reset();
  g_object_unref(view);
}

TEST_F(WebViewTest, AppLinksWaitUntilThePageListens) {
  // A freshly started app as `tessel --hidden` has it: a view of its own (own data folders) in
  // a hidden window, the app's command table and the desktop presence registered as the app
  // does. The page's entry module arrives late, as from a slow disk.
  struct App {
    Config config;
    Registry registry;
    Runtime runtime;
    CommandTable table{Context{config, registry, runtime}};
  };
  static App* app = [] {
    auto* a = new App;
    a->config = g_page->config;
    a->config.bundle_id += ".links";
    register_commands(a->table);
    return a;
  }();
  schemes::Handler files = schemes::asset_handler(g_page->setup.csp);
  struct Late {
    schemes::Handler files;
    schemes::Request request;
    schemes::Reply reply;
  };
  schemes::Handler late_entry = [files](const schemes::Request& request, schemes::Reply reply) {
    if (request.path != "/main.js") return files(request, std::move(reply));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 1500,
        +[](gpointer d) -> gboolean {
          auto* late = static_cast<Late*>(d);
          late->files(late->request, late->reply);
          return G_SOURCE_REMOVE;
        },
        new Late{files, request, std::move(reply)}, +[](gpointer d) { delete static_cast<Late*>(d); });
  };
  WebKitWebView* view = gtk::create_web_view(app->config, app->table, {{page::kScheme, late_entry}}, g_page->setup, {});
  app->registry.put<platform::DesktopPresence>(
      gtk::make_desktop_presence(app->config.bundle_id, app->config.product_name, view, {[] {}, [] {}, [] {}}));
  // What reaches the document, whoever listens.
  WebKitUserScript* recorder = webkit_user_script_new(
      "window.__links = []; window.addEventListener('tessel-open-link', (e) => window.__links.push(e.detail));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), recorder);
  webkit_user_script_unref(recorder);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(GTK_WIDGET(view));

  const auto loaded = [&] { return !webkit_web_view_is_loading(view); };
  // The page's answer to what `js` reads, once it is `expected` (or the last one after 30 s).
  const auto settles = [&](const std::string& js, const json& expected) {
    json seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((seen = run_js_in(view, js)) != expected && std::chrono::steady_clock::now() < until) {
      const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      spin_until([&] { return std::chrono::steady_clock::now() > pause; }, std::chrono::seconds(1));
    }
    return seen;
  };
  const json first = {{"workspace", "ws_acme"}, {"kind", "chat"}, {"id", "c_first"}};
  const json later = {{"workspace", "ws_acme"}, {"kind", "dm"}, {"id", "t_later"}};

  webkit_web_view_load_uri(view, page::kStartUrl);
  gtk::deliver_app_link(view, platform::AppLink{"ws_acme", "chat", "c_first"});
  gtk::deliver_app_link(view, std::nullopt);
  spin_until(loaded);
  // The page's own handler heard the link it could not use: it says so.
  EXPECT_EQ(settles("const { t } = await import('/core/i18n.js');"
                    "return document.querySelector('.dept-toast')?.textContent === t('linkNotUnderstood');",
                    true),
            true)
      << "the link that came while the page was starting did not reach the page's handler";
  EXPECT_EQ(run_js_in(view, "return window.__links;"), json::array({first, nullptr}));
  gtk::deliver_app_link(view, platform::AppLink{"ws_acme", "dm", "t_later"});
  EXPECT_EQ(settles("return window.__links;", json::array({first, nullptr, later})), json::array({first, nullptr, later}));

  // A reload: the link waits for the new page to listen.
  webkit_web_view_reload(view);
  gtk::deliver_app_link(view, platform::AppLink{"ws_acme", "dm", "t_later"});
  spin_until(loaded);
  EXPECT_EQ(settles("return window.__links;", json::array({later})), json::array({later}));
  EXPECT_STREQ(webkit_web_view_get_uri(view), page::kStartUrl);
  gtk_widget_destroy(window);
}

// A tray on the session bus, as another process would be: the StatusNotifierItem watcher on a
// connection of its own, answering whether a host (a panel that shows the icons) is there, and
// the launcher entry's badge as a dock hears it.
class DesktopBus {
 public:
  DesktopBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) throw std::runtime_error("no session bus (run under dbus-run-session)");
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn_ == nullptr) throw std::runtime_error("cannot connect to the session bus");
    launcher_ = g_dbus_connection_signal_subscribe(
        conn_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer d) {
          auto* self = static_cast<DesktopBus*>(d);
          GVariant* props = g_variant_get_child_value(params, 1);
          gint64 count = -1;
          gboolean visible = FALSE;
          g_variant_lookup(props, "count", "x", &count);
          g_variant_lookup(props, "count-visible", "b", &visible);
          g_variant_unref(props);
          self->badge = {static_cast<int>(count), visible != FALSE};
        },
        this, nullptr);
  }
  ~DesktopBus() {
    g_dbus_connection_signal_unsubscribe(conn_, launcher_);
    if (object_ != 0) g_dbus_connection_unregister_object(conn_, object_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  DesktopBus(const DesktopBus&) = delete;
  DesktopBus& operator=(const DesktopBus&) = delete;

  // Takes the watcher's name; `host` is read whenever the question comes. Items that register
  // are taken without being shown anywhere.
  void start_watcher() {
    static const char kXml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "</interface></node>";
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
            gpointer d) -> GVariant* {
          auto* self = static_cast<DesktopBus*>(d);
          const std::string_view n(name);
          if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host);
          if (n == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    object_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 reply = 0;
    if (r != nullptr) {
      g_variant_get(r, "(u)", &reply);
      g_variant_unref(r);
    }
    if (reply != 1) throw std::runtime_error("cannot own the StatusNotifierWatcher name");
  }

  bool host = false;
  std::pair<int, bool> badge{-1, false};  // the last launcher entry update: count, count-visible

 private:
  GDBusConnection* conn_ = nullptr;
  guint launcher_ = 0;
  guint object_ = 0;
};

// The desktop presence as the app drives it: made on the main thread, asked about the tray by
// the page's async command (which waits on a runtime thread while the main loop hears the
// bus), and given the unread total from other threads at once. Each answer comes back to the
// page through the bridge's reply path.
TEST_F(WebViewTest, DesktopPresenceAcrossThreads) {
  struct App {
    Config config;
    Registry registry;
    Runtime runtime;
    CommandTable table{Context{config, registry, runtime}};
  };
  // Lives as long as the process, as the view that calls into its table does.
  auto* app = new App;
  app->config = g_page->config;
  app->config.bundle_id += ".presence";
  register_commands(app->table);
  WebKitWebView* view =
      gtk::create_web_view(app->config, app->table, {{page::kScheme, schemes::asset_handler(g_page->setup.csp)}},
                           g_page->setup, {});
  g_object_ref_sink(view);
  webkit_web_view_load_uri(view, page::kStartUrl);
  spin_until([&] { return !webkit_web_view_is_loading(view); });
  DesktopBus bus;

  // The cases run in this order: the watcher appears after the first one.
  const struct {
    const char* what;
    bool watcher;
    bool host;
    bool hidden;
    json tray;  // what the page is told
    bool shows_window;
  } cases[] = {
      {"no tray, hidden start", false, false, true, {{"tray", false}, {"shownWithoutTray", true}}, true},
      {"no tray, shown start", false, false, false, {{"tray", false}, {"shownWithoutTray", false}}, false},
      {"a watcher without a host", true, false, true, {{"tray", false}, {"shownWithoutTray", true}}, true},
      {"a tray, hidden start", true, true, true, {{"tray", true}, {"shownWithoutTray", false}}, false},
  };
  bool watching = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.watcher && !watching) {
      bus.start_watcher();
      watching = true;
    }
    bus.host = c.host;
    struct Shown {
      std::atomic<int> times{0};
      std::atomic<bool> off_main{false};
    };
    auto shown = std::make_shared<Shown>();
    gtk::WindowHooks hooks{[] {}, [] {}, [] {}, [shown] {
                             shown->off_main = shown->off_main || std::this_thread::get_id() != g_main_thread;
                             ++shown->times;
                           }};
    // An id of its own: the indicator library keeps the icons of the presences before.
    const std::string id = app->config.bundle_id + std::to_string(&c - cases);
    app->registry.put<platform::DesktopPresence>(
        gtk::make_desktop_presence(id, app->config.product_name, view, std::move(hooks), c.hidden));
    // Several askers at once, as a page and its frames may ask.
    const json answer = {{"ok", true}, {"value", c.tray}};
    EXPECT_EQ(run_js_in(view, "return await Promise.all([1, 2, 3].map(() => tesselShell.invoke('desktop_tray', {})));"),
              json::array({answer, answer, answer}));
    EXPECT_EQ(shown->times, c.shows_window ? 1 : 0) << "the window shown for want of a tray";
    EXPECT_FALSE(shown->off_main) << "the window was shown off the main thread";
  }

  // The unread total from many threads at once; once they are done, the last word wins. (A
  // presence of its own: the page's code may report its own total to the registered one.)
  auto own = gtk::make_desktop_presence(app->config.bundle_id + ".badge", app->config.product_name, view,
                                        {[] {}, [] {}, [] {}});
  platform::DesktopPresence& presence = *own;
  const auto from_threads = [&](const std::function<void(int)>& each, int threads) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(each, t);
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      for (auto& th : pool) th.join();
      joined = true;
    });
    spin_until([&] { return joined.load(); });
    joiner.join();
  };
  from_threads([&](int t) { for (int i = 0; i < 50; ++i) presence.set_unread(t * 100 + i); }, 6);
  const struct {
    int count;
    std::pair<int, bool> badge;
  } steps[] = {{42, {42, true}}, {0, {0, false}}, {1000, {1000, true}}};
  for (const auto& s : steps) {
    from_threads([&](int) { presence.set_unread(s.count); }, 1);
    spin_until([&] { return bus.badge == s.badge; }, std::chrono::seconds(30));
    EXPECT_EQ(bus.badge, s.badge) << s.count;
  }
  // The language from another thread while the count changes.
  from_threads([&](int t) { t == 0 ? void(presence.set_language("en")) : presence.set_unread(7); }, 2);
  spin_until([&] { return bus.badge.first == 7; }, std::chrono::seconds(30));
  EXPECT_EQ(bus.badge, (std::pair<int, bool>{7, true}));

  own.reset();
  g_object_unref(view);
}

}  // namespace
}  // namespace tessel

#if defined(__SANITIZE_THREAD__)
// Like the app, the test ends with _exit while its views and the command runtimes behind them
// live on, so the runtime threads that finished since their runtime last started one are never
// joined: ThreadSanitizer would call each a leak. Races are all still reported.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

int main(int argc, char** argv) {
  tessel::g_main_thread = std::this_thread::get_id();
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  _exit(status);  // WebKit's helper processes and threads are not torn down one by one
}
