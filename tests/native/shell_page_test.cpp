// How the shell serves its page: the policy text, the answers for page files, the bootstrap,
// the navigation rules and the reading of bridge messages.
#include "shell/bridge.h"
#include "shell/page.h"
#include "shell/schemes.h"

#include <gtest/gtest.h>


#include <future>

namespace tessel {
namespace {

// Checks the page layer and the message bridge through their public functions, mostly as tables of
// input and exact expected output. The config built here is shared by the policy, navigation and
// bridge tests, and its values reappear word for word in expected strings: the service origin in
// `frame-src` and in the navigation table, the version in the bootstrap. A change here therefore
// has to be carried into those strings. Bridge cases go through a fixture that hands the text to
// `bridge::handle` and waits for the answer, so synchronous and asynchronous commands are compared
// in the same way.
Config test_config() {
  Config c;
  c.product_name = "TESSEL";
  c.version = "0.1.73";
  c.bundle_id = "com.example.test";
  c.service_origin = "https://api.example.com";
  c.worker_origin = "wss://worker.example.com";
  c.link_domains = {"example.com"};
  return c;
}

TEST(ShellPolicy, FullTextAndDigest) {
  Config c = test_config();
  c.extra_connect_src = {"http://127.0.0.1:8787", "ws://127.0.0.1:8787"};
  const std::string boot = "console.log(1);";
  // SHA-256 of the script, Base64, as `openssl dgst -sha256 -binary | base64` prints it.
  EXPECT_EQ(page::script_hash_source(boot), "'sha256-NcFG924SlHfGQGG8hFEeEJDz1NgFlxPmZj3Us1sfdkI='");
  // The whole text is compared, so a reordered directive fails as well. `dmmedia:` from the last
  // argument has to show up in both `connect-src` and `media-src`, and the two config sources come
  // after it in `connect-src`.
  EXPECT_EQ(page::build_csp(c, boot, {"dmmedia:"}),
            "default-src 'self'; script-src 'self' 'sha256-NcFG924SlHfGQGG8hFEeEJDz1NgFlxPmZj3Us1sfdkI='; "
            "img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; "
            "connect-src wss: https: dmmedia: http://127.0.0.1:8787 ws://127.0.0.1:8787; "
            "frame-src https://api.example.com data:; font-src 'self' data:; "
            "media-src 'self' blob: dmmedia: http://dmmedia.localhost; "
            "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST(ShellPolicy, SourcesCannotEndADirective) {
  Config c = test_config();
  // The second entry holds a semicolon, which would end `connect-src` and start a directive of its
  // own. It must be dropped whole, and so must the empty one, while the good entries on either
  // side keep their order.
  c.extra_connect_src = {"https://a.example", "x; script-src *", "", "https://b.example"};
  const std::string csp = page::build_csp(c, "", {});
  // Searching up to `; frame-src` shows that nothing else follows the last good source.
  EXPECT_NE(csp.find("connect-src wss: https: https://a.example https://b.example; frame-src"), std::string::npos)
      << csp;
  EXPECT_EQ(csp.find("script-src *"), std::string::npos);
}

TEST(ShellPolicy, BootstrapCarriesItsTokenAndDiffersPerToken) {
  const Config c = test_config();
  const std::string t1 = page::new_token(), t2 = page::new_token();
  // 256 bits at 6 bits a character need 43 characters; padding would make it 44.
  EXPECT_EQ(t1.size(), 43u);  // 32 bytes, URL-safe Base64 without padding
  EXPECT_NE(t1, t2);
  for (auto transport : {page::Transport::WebKit, page::Transport::Http}) {
    const std::string a = page::bootstrap_script(c, transport, t1);
    const std::string b = page::bootstrap_script(c, transport, t2);
    // The quotes are part of the search: the token has to stand as a complete string literal, not
    // inside some longer one.
    EXPECT_NE(a.find("\"" + t1 + "\""), std::string::npos);
    // Another token means another script text and so another hash. A policy must be built from the
    // very script that is put into the page, or the browser refuses to run it.
    EXPECT_NE(page::script_hash_source(a), page::script_hash_source(b));
    EXPECT_EQ(a.find("TOKEN"), std::string::npos);
  }
  // A token or name that looks like a placeholder or closes the script element stays inert.
  Config odd = c;
  odd.product_name = "</script><script>alert(1)";
  // This token contains both VERSION and NAME. If filling in one value also rewrote text already
  // inserted, the token would come out changed; the checks below want it whole and the real
  // version still in its place.
  const std::string s = page::bootstrap_script(odd, page::Transport::Http, "VERSIONNAME");
  EXPECT_EQ(s.find("</script>"), std::string::npos);
  EXPECT_NE(s.find("\"VERSIONNAME\""), std::string::npos);
  EXPECT_NE(s.find("\"0.1.73\""), std::string::npos);
}

TEST(ShellPolicy, BootstrapCarriesTheEnvelopeLabels) {
  const std::string s = page::bootstrap_script(test_config(), page::Transport::WebKit, page::new_token());
  for (const char* key : {R"("offer":")", R"("credential":")", R"("safety":")"})
    EXPECT_NE(s.find(key), std::string::npos) << s;
  EXPECT_EQ(s.find("ENVELOPE_LABELS"), std::string::npos);
  // A label is data: quotes stay quoted and the script element cannot be closed.
  EXPECT_EQ(page::envelope_labels_literal("offer-v1", "credential</script>-v1", "safety \"q\" NAME-v1"),
            R"({"credential":"credential\u003c/script>-v1","offer":"offer-v1","safety":"safety \"q\" NAME-v1"})");
}

// The mismatches differ only in the last character or only in length, so a comparison that stops
// early or accepts a matching start would fail here.
TEST(ShellPolicy, TokenComparison) {
  EXPECT_TRUE(page::token_equal("abc", "abc"));
  EXPECT_FALSE(page::token_equal("abc", "abd"));
  EXPECT_FALSE(page::token_equal("abc", "abcd"));
  EXPECT_FALSE(page::token_equal("", ""));  // an empty token never matches
}

TEST(ShellAssets, Answers) {
  const std::string csp = "default-src 'self'";
  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  // `/core/../index.html` and `index.html` point at a page that exists, yet must give 404: a path
  // is looked up as it stands, without resolving dots or adding a slash. `/` does stand for the
  // entry page.
  const Case cases[] = {
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/", 200, "text/html; charset=utf-8"},
      {"/core/bridge.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/style.css", 200, "text/css; charset=utf-8"},
      {"/nope.js", 404, "text/plain; charset=utf-8"},
      {"/core/../index.html", 404, "text/plain; charset=utf-8"},
      {"index.html", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const page::Response r = page::asset_response(c.path, csp);
    EXPECT_EQ(r.status, c.status) << c.path;
    // An assertion that ends the test, because the next line dereferences the pointer. The two
    // spellings of the name also show that header lookup ignores case.
    ASSERT_NE(r.header("content-type"), nullptr) << c.path;
    EXPECT_EQ(*r.header("Content-Type"), c.type) << c.path;
    ASSERT_NE(r.header("Content-Security-Policy"), nullptr) << c.path;
    // Checked for the 404 rows too: an error answer carries the policy like a served file.
    EXPECT_EQ(*r.header("Content-Security-Policy"), csp) << c.path;
  }
  EXPECT_NE(page::asset_response("/", csp).body.find("id=\"app\""), std::string::npos);
}

TEST(ShellAssets, EntryPageGetsTheInlineBootstrapOnlyWhenAsked) {
  const std::string plain = page::asset_response("/index.html", "x").body;
  EXPECT_EQ(plain.find("<script>"), std::string::npos) << "the page itself holds no inline script";
  const std::string with = page::asset_response("/index.html", "x", "globalThis.a=1;").body;
  const auto at = with.find("<script>globalThis.a=1;</script>");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, with.find("</head>"));
  // The same argument given for a script file must leave its body alone; only the entry page takes
  // the bootstrap.
  EXPECT_EQ(page::asset_response("/core/bridge.js", "x", "globalThis.a=1;").body.find("globalThis.a=1"),
            std::string::npos);
}

TEST(ShellAssets, SchemeHandlerServesOnlyTheAppHost) {
  auto handler = schemes::asset_handler("csp");
  struct Case {
    const char* uri;
    const char* path;
    int status;
  };
  // The handler gets the full URI as well as the path. In the third row the path alone could be
  // served, so the 404 can only come from the host in the URI.
  const Case cases[] = {
      {"tessel://app/index.html", "/index.html", 200},
      {"tessel://app/core/bridge.js?x=1", "/core/bridge.js", 200},
      {"tessel://other/index.html", "/index.html", 404},
      {"tessel://app/missing.png", "/missing.png", 404},
  };
  for (const auto& c : cases) {
    // Stays 0 unless the callback runs before the handler returns, so an answer that is missing or
    // late fails the comparison.
    int status = 0;
    handler(schemes::Request{c.uri, "GET", c.path, {}}, [&](page::Response r) { status = r.status; });
    EXPECT_EQ(status, c.status) << c.uri;
  }
}

TEST(ShellNavigation, OnlyTheAppOriginAndTheServiceFrame) {
  const Config c = test_config();
  struct Case {
    const char* url;
    bool any_frame;
    bool main_frame;
  };
  const Case cases[] = {
      {"tessel://app/index.html", true, true},
      {"tessel://app", true, true},
      {"TESSEL://APP/index.html", true, true},
      {"tessel://app.evil/index.html", false, false},
      {"tessel://apple/", false, false},
      {"https://api.example.com/embed?x=1", true, false},
      {"https://api.example.com", true, false},
      {"https://api.example.com.evil.net/", false, false},
      {"https://api.example.com@evil.net/", false, false},
      {"http://api.example.com/", false, false},
      {"https://example.com/", false, false},
      {"about:blank", false, false},
      {"data:text/html,x", false, false},
      // The file viewer's PDF frame: only a data: URL typed application/pdf by the page.
      {"data:application/pdf;base64,JVBERi0xLjQK", true, false},
      {"data:application/pdf;base64,", false, false},
      {"data:application/pdf,%PDF-1.4", false, false},
      {"data:text/html;base64,PHNjcmlwdD4=", false, false},
      {"data:application/pdfx;base64,JVBE", false, false},
      {"DATA:application/pdf;base64,JVBE", false, false},
      {"blob:tessel://app/6a1f0e0c-1b7a-4b8e-9d3e-2f9c1c0b7a11", false, false},
      {"webkit-pdfjs-viewer://pdfjs/web/viewer.html", false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(page::navigation_allowed(k.url, c), k.any_frame) << k.url;
    EXPECT_EQ(page::main_frame_allowed(k.url), k.main_frame) << k.url;
  }
}

struct BridgeTest : ::testing::Test {
  Config config = test_config();
  Registry registry;
  Runtime runtime;
  // Members are initialised in the order they are declared, so the three used here must stay above
  // the table. They are also destroyed after it.
  CommandTable table{Context{config, registry, runtime}};

  // Turns the callback into a plain return value. The promise lives in this frame and `get` blocks
  // until the callback has set it, so a message that is never answered hangs the test, and one
  // answered twice makes `set_value` throw.
  json call(std::string_view text, std::optional<std::string_view> token, const bridge::ShellOps& ops = {}) {
    std::promise<std::string> p;
    auto f = p.get_future();
    bridge::handle(table, text, token, ops, [&p](Answer a) { p.set_value(bridge::envelope_text(a)); });
    return json::parse(f.get());
  }
};

TEST_F(BridgeTest, MessagesAndTheirAnswers) {
  table.sync("echo", args(text("s")), [](const Context&, std::string s) { return Answer::ok(s); });
  table.async("later", args(), [](const Context&) { return Answer::ok(json{{"n", 1}}); });
  namespace t = bridge::texts;
  const auto fail = [](std::string e) { return json{{"ok", false}, {"error", std::move(e)}}; };
  struct Case {
    std::string text;
    json expected;
  };
  // The order of checks shows in pairs of rows. `{"token":"T"x` is refused as forbidden, while
  // `{"token":"T"}[1]` gets past the token and fails as JSON. A null `cmd` counts as missing, but
  // null `args` are an error, although `args` may be left out. Brackets inside a string do not
  // count as depth.
  const Case cases[] = {
      {R"({"token":"T","cmd":"echo","args":{"s":"x"}})", {{"ok", true}, {"value", "x"}}},
      {R"({"token":"T","cmd":"later"})", {{"ok", true}, {"value", {{"n", 1}}}}},
      {R"({"token":"T","cmd":"nope","args":{}})", fail("Command nope not found")},
      {R"({"token":"T","cmd":"echo","args":{"s":5}})",
       fail("invalid args `s` for command `echo`: invalid type: integer `5`, expected a string")},
      {R"({"cmd":"echo","args":{"s":"x"}})", fail(t::kForbidden)},
      {R"({"token":"t","cmd":"echo","args":{"s":"x"}})", fail(t::kForbidden)},
      {R"({"token":5,"cmd":"echo"})", fail(t::kForbidden)},
      // The token must open the message exactly as the bootstrap writes it: anything else is
      // refused before the rest is read, whatever the rest holds.
      {R"({"cmd":"echo","token":"T"})", fail(t::kForbidden)},
      {R"({ "token":"T","cmd":"echo"})", fail(t::kForbidden)},
      {R"({"token":"TT","cmd":"echo"})", fail(t::kForbidden)},
      {R"({"token":"T")", fail(t::kForbidden)},
      {R"({"token":"T"x)", fail(t::kForbidden)},
      {std::string(300, '[') + std::string(300, ']'), fail(t::kForbidden)},
      {R"(["echo"])", fail(t::kForbidden)},
      {"", fail(t::kForbidden)},
      {R"({"token":"T","cmd":"echo","args":{"s":"x"},"token":"T"})", {{"ok", true}, {"value", "x"}}},
      {R"({"token":"T","cmd":5})", fail(t::kCommandNotText)},
      {R"({"token":"T","cmd":null})", fail(t::kNoCommand)},
      {R"({"token":"T"})", fail(t::kNoCommand)},
      {R"({"token":"T","cmd":"echo","args":[]})", fail(t::kArgsNotObject)},
      {R"({"token":"T","cmd":"echo","args":"s"})", fail(t::kArgsNotObject)},
      {R"({"token":"T","cmd":"echo","args":null})", fail(t::kArgsNotObject)},
      {R"({"token":"T","shell":"openFile"})", fail(t::kUnknownShellOp)},
      {R"({"token":"T","shell":"setTitle","title":3})", fail(t::kTitleNotText)},
      {R"({"token":"T"}[1])", fail(t::kNotJson)},
      {R"({"token":"T","cmd":"echo")", fail(t::kNotJson)},
      {R"({"token":"T","cmd":"echo","args":{"v":)" + std::string(300, '[') + std::string(300, ']') + "}}",
       fail(t::kTooDeep)},
      {"{\"token\":\"T\",\"cmd\":\"echo\",\"args\":{\"s\":\"\xff\"}}", fail(t::kNotJson)},
      {R"({"token":"T","cmd":"echo","args":{"s":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}})",
       {{"ok", true}, {"value", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}}},
      {R"({"token":"T","cmd":"echo","args":{"s":")" + std::string(bridge::kMaxMessageBytes, 'x') + "\"}}",
       fail(t::kTooLarge)},
  };
  // Only the first 80 characters go into the failure text, since one message is longer than
  // `kMaxMessageBytes`.
  for (const auto& c : cases) EXPECT_EQ(call(c.text, "T"), c.expected) << c.text.substr(0, 80);
  // A transport that checked the sender itself passes no token.
  EXPECT_EQ(call(R"({"cmd":"echo","args":{"s":"y"}})", std::nullopt), (json{{"ok", true}, {"value", "y"}}));
  // The same texts were answered with `kForbidden` above. With no token to check, they reach the
  // later checks and get the specific error.
  EXPECT_EQ(call(R"(["echo"])", std::nullopt), fail(t::kNotObject));
  EXPECT_EQ(call("", std::nullopt), fail(t::kNotJson));
  EXPECT_EQ(call(std::string(300, '[') + std::string(300, ']'), std::nullopt), fail(t::kTooDeep));
}

TEST_F(BridgeTest, ShellOperations) {
  std::string title;
  int shown = 0;
  // Filled by position: the title setter first, then the callback that shows the window.
  bridge::ShellOps ops{[&](const std::string& s) { title = s; }, [&] { ++shown; }};
  EXPECT_EQ(call(R"({"token":"T","shell":"setTitle","title":"Tessel 앱"})", "T", ops),
            (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(title, "Tessel 앱");
  EXPECT_EQ(call(R"({"token":"T","shell":"showWindow"})", "T", ops), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(shown, 1);
  // Without the token nothing happens.
  call(R"({"shell":"showWindow"})", "T", ops);
  EXPECT_EQ(shown, 1);
}

// The byte ff is not valid UTF-8 and comes out as U+FFFD, the bytes ef bf bd. In the other
// direction the bridge is strict: the same byte in a message is answered with `kNotJson`.
TEST_F(BridgeTest, InvalidTextFromACommandStillMakesOneEnvelope) {
  EXPECT_EQ(bridge::envelope_text(Answer::fail("bad \xff byte")), "{\"error\":\"bad \xef\xbf\xbd byte\",\"ok\":false}");
}

}  // namespace
}  // namespace tessel
