// Sign-in building blocks: random texts and PKCE, redirect query rules, the completion page
// and the loopback listener (on real sockets).
#include "api/http.h"
#include "auth/done_page.h"
#include "auth/listener.h"
#include "auth/pkce.h"
#include "auth/signin.h"
#include "support/http_server.h"
#include "support/update_kit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tessel::auth {
namespace {

// The length has to be exact, the alphabet has to hold 66 characters, and no character may come
// from outside it. The last check draws two 24-character texts and expects them to differ, which
// would catch a generator that restarts from the same point on each call.
TEST(Pkce, RandomTextsUseExactlyTheUnreservedSet) {
  EXPECT_EQ(rand_string(0), "");
  EXPECT_EQ(rand_string(64).size(), 64u);
  EXPECT_EQ(kUnreserved.size(), 66u);
  std::set<char> seen;
  // With uniform draws each symbol is expected about 300 times in 66 * 300 = 19800 characters. A
  // symbol missing altogether therefore points to a skewed or cut-off mapping rather than to bad
  // luck.
  const std::string many = rand_string(66 * 300);
  for (char c : many) {
    ASSERT_NE(kUnreserved.find(c), std::string_view::npos) << c;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 66u) << "every symbol should turn up in 19800 draws";
  EXPECT_NE(rand_string(24), rand_string(24));
}

TEST(Pkce, ChallengeIsS256) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // SHA-256 gives 32 bytes, that is 256 bits, and at 6 bits per base64url character that takes 43
  // characters. Padding would make it 44, so the length also shows that no "=" is appended.
  EXPECT_EQ(code_challenge(rand_string(64)).size(), 43u);
}

// A redirect value as the tables write it: null when the target is not the attempt's redirect.
std::string shown(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "<not the redirect>"; }
// Renders the expected side of a row just as the overload above renders the actual side. The
// quotes keep an empty value ("" in quotes) apart from null, so a row expecting an empty code
// cannot pass when the target was rejected.
std::string shown(const char* v) { return v ? "\"" + std::string(v) + "\"" : "<not the redirect>"; }

// Three outcomes are told apart: a code, an empty code that still ends the attempt, and null. The
// path has to be exactly "/", and the first state has to equal S1 after decoding, so "%53%31"
// matches while "s1", "S" and "S1x" do not.
TEST(RedirectQuery, GoogleCodeOnlyFromItsOwnRedirect) {
  const struct {
    const char* target;
    const char* code;  // nullptr: not the redirect (404, the listener keeps waiting)
  } cases[] = {
      {"/?state=S1&code=abc", "abc"},
      {"/?code=abc&state=S1", "abc"},
      {"/?state=S1&code=4%2F0A%20b+c", "4/0A b+c"},          // escapes decoded, "+" kept
      {"/?state=S1&code=a%zz%4", "a%zz%4"},                  // stray "%" kept
      {"/?state=S1&code=%FF%FE", "%FF%FE"},                  // not UTF-8: the raw value
      {"/?state=S1&code=%C3%A9", "\xC3\xA9"},
      {"/?state=S1&code=a=b=c", "a=b=c"},
      {"/?state=S1&code=", ""},
      {"/?state=S1&code&code=x", "x"},                       // pieces without "=" skipped
      {"/?state=S1&code=first&code=second", "first"},
      {"/?state=S1&state=other&code=c", "c"},                // the first state counts
      {"/?state=S1&error=access_denied", ""},                // consent refused: ends the attempt
      {"/?state=S1&Code=c", ""},
      {"/?state=%53%31&code=c", "c"},                        // the state is decoded too
      {"/?state=other&state=S1&code=c", nullptr},            // a stale state first
      {"/?state=s1&code=c", nullptr},                        // case-sensitive
      {"/?state=S1x&code=c", nullptr},
      {"/?state=S&code=c", nullptr},
      {"/?xstate=S1&code=c", nullptr},
      {"/?STATE=S1&code=c", nullptr},
      {"/?code=c", nullptr},
      {"/", nullptr},
      {"/state=S1&code=c", nullptr},                         // no "?"
      {"/?a?state=S1&code=c", nullptr},                      // first "?" starts the query
      {"/any/path?code=abc&state=S1", nullptr},              // another path
      {"/favicon.ico", nullptr},
      {"/favicon.ico?state=S1&code=c", nullptr},
      {"//?state=S1&code=c", nullptr},
  };
  // Both sides are compared as text, so a failure prints the two values readably, and the appended
  // target names the row.
  for (const auto& c : cases) EXPECT_EQ(shown(google_code_of(c.target, "S1")), shown(c.code)) << c.target;
}

// The rules differ from Google's in two ways. A matching state is accepted on another path such as
// "/cb", and the token keeps its escapes, so "a%2Bb+c%20" comes back unchanged. When the state is
// absent, the path has to be "/" and the token must not be empty: "/?ott=abc" counts,
// "/cb?ott=abc" does not. A state that is present but different rejects the target even when a
// token follows.
TEST(RedirectQuery, AppleTokenIsRawAndNeverUnderAnotherState) {
  const struct {
    const char* target;
    const char* token;  // nullptr: not the redirect
  } cases[] = {
      {"/?state=S1&ott=abc", "abc"},
      {"/?ott=abc&state=S1", "abc"},
      {"/cb?state=S1&x=1&ott=a%2Bb+c%20", "a%2Bb+c%20"},     // the service's path; the token raw
      {"/?state=S1&ott=first&ott=second", "first"},
      {"/?state=S1&ott&ott=v", "v"},
      {"/?state=S1&OTT=v", ""},
      {"/?state=S1&ott=", ""},
      {"/?state=S1&error=user_cancelled_authorize", ""},     // refused: ends the attempt
      {"/?ott=abc", "abc"},                                  // a service that does not hand the state back
      {"/?x=1&ott=a%2B", "a%2B"},
      {"/?ott=", nullptr},                                   // without a state only a token counts
      {"/?error=user_cancelled_authorize", nullptr},
      {"/cb?ott=abc", nullptr},
      {"/?state=S2&ott=abc", nullptr},                       // a stale attempt's redirect
      {"/?state=S&ott=abc", nullptr},
      {"/?state=other&state=S1&ott=abc", nullptr},
      {"/", nullptr},
      {"/favicon.ico", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(apple_token_of(c.target, "S1")), shown(c.token)) << c.target;
}

// Covers equal texts, a difference in the last character, and unequal lengths in both directions,
// so a comparison that stops at the shorter text would fail here.
TEST(RedirectQuery, SecretsCompareWhole) {
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_TRUE(same_secret("abc-._~", "abc-._~"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
  // The explicit length of 3 keeps the zero byte inside the view. Built from the bare literals,
  // both views would end at the zero byte, read "a" and compare equal, and the differing third
  // byte would go untested.
  EXPECT_FALSE(same_secret(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(GoogleUrl, ParametersInOrderWithTheRedirectEncoded) {
  Config config;
  config.google_auth_endpoint = "https://accounts.example/o/oauth2/v2/auth";
  config.google_client_id = "123-abc.apps.example";
  // The whole address is compared, so the order of the parameters is fixed too. The redirect's ":"
  // and "/" become %3A and %2F and the spaces in the scope become %20, while "ST~._-" and "CH_-"
  // consist of unreserved characters and pass through untouched.
  EXPECT_EQ(google_authorization_url(config, "http://127.0.0.1:5123", "ST~._-", "CH_-"),
            "https://accounts.example/o/oauth2/v2/auth?client_id=123-abc.apps.example"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5123&response_type=code&scope=openid%20email%20profile"
            "&state=ST~._-&code_challenge=CH_-&code_challenge_method=S256&access_type=online&prompt=select_account");
}

// ---- completion page ----------------------------------------------------------------------

std::string read_file(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk, which a byte-for-byte comparison needs. A
  // file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The page as the product describes it, built here from its pieces independently of the code.
std::string reference_page(const std::string& lang, const std::string& title, const std::string& message) {
  std::string wordmark = read_file(std::string(TESSEL_SOURCE_DIR) + "/web/logo-tessel.svg");
  while (!wordmark.empty() && (wordmark.back() == '\n' || wordmark.back() == ' ')) wordmark.pop_back();
  const std::string svg_ns = "http://www.w3.org/2000/svg";
  // The 9 is the length of the searched text <path d=", so last_path is the index of the first
  // character of the path data. The search runs from the end because the monogram is the last
  // path, and the data then extends to the next double quote.
  const auto last_path = wordmark.rfind("<path d=\"") + 9;
  const std::string monogram = wordmark.substr(last_path, wordmark.find('"', last_path) - last_path);
  // The icon sits inside a double-quoted href, so its own attributes use single quotes. The "#" of
  // the colour is written %23, because a bare "#" would begin the fragment of the URI and cut the
  // image short.
  const std::string icon = "data:image/svg+xml,<svg xmlns='" + svg_ns +
                           "' viewBox='0 0 820 820'><rect width='820' height='820' fill='%230915FF'/><g "
                           "transform='translate(38,190) scale(2)'><path d='" +
                           monogram + "' fill='white'/></g></svg>";
  const std::string check =
      "<svg width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" fill=\"none\" aria-hidden=\"true\"><circle cx=\"12\" "
      "cy=\"12\" r=\"11\" fill=\"#fff\"/><path d=\"M7 12.5l3.2 3.2L17 9\" stroke=\"#0915FF\" stroke-width=\"2.4\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
  const char* rules[] = {
      "*{margin:0;padding:0;box-sizing:border-box}",
      "html,body{height:100%}",
      "body{background:#0915FF;color:#fff;font-family:'SUIT','SUIT Variable','Apple SD Gothic "
      "Neo','Pretendard',-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;display:flex;align-items:"
      "center;justify-content:center;-webkit-font-smoothing:antialiased}",
      "main{text-align:center;padding:40px;animation:f .4s ease both}",
      ".mark{margin-bottom:28px}",
      ".row{display:inline-flex;align-items:center;gap:9px;margin-bottom:10px}",
      "h1{font-size:24px;font-weight:700;letter-spacing:-.02em}",
      "p{font-size:15px;line-height:1.5;color:rgba(255,255,255,.72);margin-top:8px}",
      "@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}",
  };
  // Each rule is followed by a line break, as is the opening tag. The closing </head> is part of
  // this piece, so the assembly below goes straight on to the body.
  std::string style = "<style>\n";
  for (const char* r : rules) style += std::string(r) + "\n";
  style += "</style></head>";
  return "<!DOCTYPE html><html lang=\"" + lang +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\"><title>" +
         title + " \u00b7 TESSEL</title>" + "<link rel=\"icon\" href=\"" + icon + "\">" + style +
         "<body><main><div class=\"mark\">" + wordmark + "</div><div class=\"row\">" + check + "<h1>" + title +
         "</h1></div><p>" + message + "</p></main></body></html>";
}

// The rows fix how a language is picked: the first comma-separated entry alone decides, after
// trimming and without regard to case, by its first two letters. So "jam" gives Japanese, "jpn"
// falls back to English, and ",ko" is English because its first entry is empty. The q weights play
// no part.
TEST(CompletionPage, ByteForByteByLanguage) {
  const std::string ko = reference_page("ko", "로그인 완료", "이 창을 닫고 TESSEL로 돌아가세요.");
  const std::string ja = reference_page("ja", "ログイン完了", "このウィンドウを閉じて TESSEL に戻ってください。");
  const std::string zh = reference_page("zh", "登录成功", "您可以关闭此窗口，返回 TESSEL。");
  const std::string en = reference_page("en", "Signed in", "You can close this window and return to TESSEL.");
  const struct {
    const char* header;
    // A reference to one of the four pages built above, so the rows share them without copying.
    // The pages have to be declared before the table so that they outlive it.
    const std::string& page;
  } cases[] = {
      {"ko-KR,ko;q=0.9,en-US;q=0.8,en;q=0.7", ko},
      {"en-US,ko;q=0.9", en},
      {" ZH-TW,zh;q=0.9", zh},
      {"zh-Hans-CN", zh},
      {"jam", ja},  // merely begins with "ja"
      {"jpn", en},
      {"ja", ja},
      {"KO", ko},
      {"\t ko \t,en", ko},
      {"\xC2\xA0ko", ko},  // Unicode white space trimmed too
      {"", en},
      {"k", en},
      {"*", en},
      {",ko", en},
      {"fr-FR,ko", en},
      {"de", en},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth_done_page(c.header), c.page) << '"' << c.header << '"';
}

TEST(CompletionPage, WordmarkHasSixPathsWithTheMonogramLast) {
  const std::string_view w = wordmark_svg();
  EXPECT_EQ(w.substr(0, w.find('\n')),
            "<svg width=\"188\" height=\"17\" viewBox=\"0 0 2453 220\" fill=\"none\" aria-hidden=\"true\" "
            "xmlns=\"http://www.w3.org/2000/svg\">");
  std::size_t paths = 0;
  // Every path element is visited; starting the next search at at + 1 steps past the match just
  // handled, without which the loop would find the same one for ever.
  for (auto at = w.find("<path "); at != std::string_view::npos; at = w.find("<path ", at + 1)) {
    ++paths;
    const auto end = w.find("/>", at);
    EXPECT_NE(w.substr(at, end - at).find(" fill=\"white\""), std::string_view::npos);
    // The offset end + 2 skips the two characters of "/>", so this requires a line break directly
    // after each path.
    EXPECT_EQ(w.substr(end + 2, 1), "\n");
  }
  EXPECT_EQ(paths, 6u);
  EXPECT_TRUE(w.ends_with("\n</svg>"));
  // Checked first because an empty monogram would let both checks after it succeed without proving
  // anything.
  EXPECT_FALSE(monogram_path().empty());
  EXPECT_NE(w.rfind(std::string("<path d=\"") + std::string(monogram_path())), std::string_view::npos);
  // Safe inside the icon's single-quoted data URI.
  EXPECT_EQ(monogram_path().find_first_of("'\"#%<>"), std::string_view::npos);
}

// ---- listener -------------------------------------------------------------------------------

// Bytes the peer sends until it closes (or 5 s pass).
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // The 5 seconds apply to each wait for data, so the limit starts afresh after every chunk. A
  // close, a read error or a quiet peer all end the loop the same way, and the caller gets what
  // had arrived by then. An empty result therefore means that no byte came, not necessarily that
  // the peer closed.
  while (::poll(&p, 1, 5000) > 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A running listener for one test: the constructor binds a port, starts serving on it and keeps
// the two handles the tests work with. The channel, shared with the listener, delivers the
// accepted value or reports the end; the control stops or cancels it.
struct Listening {
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  std::shared_ptr<ListenerControl> control;
  int port = 0;

  explicit Listening(std::optional<std::chrono::milliseconds> limit = std::chrono::seconds(20)) {
    auto bound = bind_loopback();
    // A non-fatal check, since googletest's fatal assertions return from the function and cannot
    // be used in a constructor. If binding failed, the std::get below throws, so the test does not
    // run on without a port.
    EXPECT_TRUE(std::holds_alternative<BoundSocket>(bound));
    port = std::get<BoundSocket>(bound).port;
    // The attempt's redirect is any target whose state is "S".
    auto served = serve_once(
        std::get<BoundSocket>(bound), limit,
        [](std::string_view target) -> std::optional<std::string> {
          // Returning nullopt makes the listener answer 404 and go on waiting; a returned text
          // ends the wait and goes to the channel. The "got " prefix lets the tests see that the
          // channel carries this callback's result and not the bare target.
          if (query_raw(query_of(target), "state") != "S") return std::nullopt;
          return "got " + std::string(target);
        },
        channel);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<ListenerControl>>(served));
    control = std::get<std::shared_ptr<ListenerControl>>(served);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Two connections that never complete a request are opened ahead of the real one. A listener that
// served its connections strictly in turn would sit on the first of them, and the redirect would
// run into its 10-second time-out.
TEST(Listener, IdleAndHalfSentConnectionsDoNotHoldUpTheRedirect) {
  Listening l;
  const int idle = test::connect_loopback(l.port);
  ASSERT_GE(idle, 0);
  const int half = test::connect_loopback(l.port);
  ASSERT_GE(half, 0);
  // The text breaks off inside a header name and lacks the blank line that ends a request head, so
  // it stays incomplete for as long as the connection lives.
  const std::string partial = "GET /?state=evil HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Lang";
  ASSERT_EQ(::write(half, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));

  http::Request req;
  req.url = l.origin() + "/cb?state=S&code=x%20y";
  req.headers = {{"Accept-Language", "ja-JP"}, {"ACCEPT-LANGUAGE", "ko"}};
  req.timeout = std::chrono::seconds(10);
  const auto result = http::send(req);
  ASSERT_TRUE(std::holds_alternative<http::Response>(result)) << std::get<http::Error>(result).text();
  const auto& r = std::get<http::Response>(result);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type").value_or(""), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, oauth_done_page("ja-JP"));  // the first Accept-Language header counts

  std::string value;
  ASSERT_EQ(l.channel->wait(std::chrono::seconds(10), value), Channel::Got::Value);
  EXPECT_EQ(value, "got /cb?state=S&code=x%20y");  // the target exactly as sent

  // The listener then closes: the idle connections end and nothing more is answered.
  EXPECT_EQ(read_all(idle), "");
  EXPECT_EQ(read_all(half), "");
  ::close(idle);
  ::close(half);
  bool closed = false;
  // Closing the port may come slightly after the answer, so this retries for up to 200 * 25 ms = 5
  // s and stops at the first refused connection.
  for (int i = 0; i < 200 && !closed; ++i) {
    const int fd = test::connect_loopback(l.port);
    closed = fd < 0;
    if (fd >= 0) {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  EXPECT_TRUE(closed) << "the listener still accepts connections after its one request";
}

TEST(Listener, AnswersOnlyTheFirstRequest) {
  Listening l;
  const int a = test::connect_loopback(l.port);
  // Opened before the first request is sent, so the second connection already exists when the
  // listener finishes. This tests a waiting connection, not one that arrives after the port has
  // closed.
  const int b = test::connect_loopback(l.port);
  const std::string first = "GET /?state=S&n=first HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(a, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::string value;
  ASSERT_EQ(l.channel->wait(std::chrono::seconds(10), value), Channel::Got::Value);
  EXPECT_EQ(value, "got /?state=S&n=first");
  const std::string second = "GET /?state=S&n=second HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)::write(b, second.data(), second.size());
  const std::string answer_a = read_all(a);
  // A search from the back that starts at position 0 can match only there, so a result of 0 means
  // "begins with". The same form is used for the other prefix checks.
  EXPECT_EQ(answer_a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer_a;
  EXPECT_NE(answer_a.find(oauth_done_page("")), std::string::npos);
  EXPECT_EQ(read_all(b).find("200"), std::string::npos);
  ::close(a);
  ::close(b);
}

// Sends `request` on a new connection and answers the whole reply.
std::string exchange(int port, const std::string& request) {
  // The result of the send is ignored and MSG_NOSIGNAL is set, so a peer that has already closed
  // shows up as an empty or short reply and does not end the process with SIGPIPE. Because
  // read_all runs until the close, the reply comes back promptly only if the listener closes the
  // connection after answering.
  const int fd = test::connect_loopback(port);
  // A recognisable text in place of a reply: it fails the status-line checks and shows in their
  // message that nothing was listening.
  if (fd < 0) return "<refused>";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = read_all(fd);
  ::close(fd);
  return reply;
}

bool refuses(int port) {
  const int fd = test::connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd < 0;
}

// The requests fail for different reasons: a missing or stale state, or a method other than GET.
// POST and HEAD carry the right state and still get 404, so a matching target alone is not enough.
TEST(Listener, AnythingButItsRedirectGets404AndItKeepsWaiting) {
  Listening l;
  const char* others[] = {
      "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /?code=c HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /?state=stale&code=c HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /?state=S&code=c HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
      "HEAD /?state=S&code=c HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
  };
  for (const char* request : others) {
    const std::string reply = exchange(l.port, request);
    EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << request << " got: " << reply;
    EXPECT_EQ(reply.find(oauth_done_page("")), std::string::npos) << request;
    std::string value;
    // A wait of 0 ms only looks at the channel's present condition. TimedOut means that it is open
    // and empty; Value would mean the request was accepted, and Closed that the listener had given
    // up.
    EXPECT_EQ(l.channel->wait(std::chrono::milliseconds(0), value), Channel::Got::TimedOut) << request;
  }
  // The redirect itself still gets through.
  const std::string reply = exchange(l.port, "GET /?state=S&code=c HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  std::string value;
  ASSERT_EQ(l.channel->wait(std::chrono::seconds(10), value), Channel::Got::Value);
  EXPECT_EQ(value, "got /?state=S&code=c");
}

TEST(Listener, CancelClosesThePortAtOnceAndLeavesNoThread) {
  // Taken before the listener exists, as the baseline for the check at the end. The inner block
  // destroys the Listening object before the threads are counted again.
  const int before = test::thread_count();
  {
    Listening l(std::nullopt);  // no limit of its own, as Apple's
    // A connection the browser opened before the cancel, on which the redirect comes after it.
    const int early = test::connect_loopback(l.port);
    ASSERT_GE(early, 0);
    l.control->cancel();
    // Asked once, with no retry: the port has to be closed by the time cancel() returns. Adding a
    // waiting loop here would hide a cancel that closes it later.
    EXPECT_TRUE(refuses(l.port)) << "the port still takes connections after the cancel";
    const std::string redirect = "GET /?state=S&code=c HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)::send(early, redirect.data(), redirect.size(), MSG_NOSIGNAL);
    const std::string reply = read_all(early);
    ::close(early);
    EXPECT_EQ(reply.find(oauth_done_page("")), std::string::npos) << "a redirect after the cancel got: " << reply;
    std::string value;
    EXPECT_EQ(l.channel->wait(std::chrono::seconds(10), value), Channel::Got::Closed);
    l.control->cancel();  // again: nothing more to do
  }
  // (Threads that earlier listeners left winding down may end meanwhile: none may be added.)
  int now = test::thread_count();
  // Threads need a moment to end, so the count is polled for up to 250 * 20 ms = 5 s, stopping as
  // soon as it is back at or below the baseline.
  for (int i = 0; i < 250 && now > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = test::thread_count();
  }
  EXPECT_LE(now, before) << "threads of the listener outlive its cancel";
}

// The language follows the same rule as on the completion page, so "fr-FR,ko" again gives English.
// The last check in the loop makes sure that a cancelled sign-in is not shown the page of a
// successful one.
TEST(CancelledPage, SaysSoInTheBrowsersLanguage) {
  const struct {
    const char* accept_language;
    const char* lang;
    const char* title;
  } cases[] = {
      {"ko-KR,ko;q=0.9", "ko", "로그인이 취소되었습니다"},
      {"ja", "ja", "ログインはキャンセルされました"},
      {" ZH-tw", "zh", "登录已取消"},
      {"fr-FR,ko", "en", "This sign-in was cancelled"},
      {"", "en", "This sign-in was cancelled"},
  };
  for (const auto& c : cases) {
    const std::string page = oauth_cancelled_page(c.accept_language);
    EXPECT_EQ(page.rfind(std::string("<!DOCTYPE html><html lang=\"") + c.lang + "\">", 0), 0u) << page;
    EXPECT_NE(page.find(std::string("<h1>") + c.title + "</h1>"), std::string::npos) << page;
    EXPECT_NE(page, oauth_done_page(c.accept_language));
  }
}

// Two ways to end without a redirect, its own 100 ms limit and stop(), both reach the waiting side
// as Closed, so a caller need not wait out its own time.
TEST(Listener, TimeLimitAndStopCloseTheChannelWithoutAValue) {
  {
    Listening l(std::chrono::milliseconds(100));
    std::string value;
    EXPECT_EQ(l.channel->wait(std::chrono::seconds(10), value), Channel::Got::Closed);
  }
  {
    Listening l(std::nullopt);
    std::string value;
    // Shows that the listener without a limit is still open after 50 ms, so the Closed that
    // follows is due to stop().
    EXPECT_EQ(l.channel->wait(std::chrono::milliseconds(50), value), Channel::Got::TimedOut);
    l.control->stop();
    EXPECT_EQ(l.channel->wait(std::chrono::seconds(10), value), Channel::Got::Closed);
  }
}

TEST(Listener, BindsLoopbackOnly) {
  auto bound = bind_loopback();
  ASSERT_TRUE(std::holds_alternative<BoundSocket>(bound));
  // No listener is started on this socket, so the test has to close the descriptor itself once the
  // checks are done.
  const auto s = std::get<BoundSocket>(bound);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // getsockname reports the address the kernel really bound, in network byte order, while
  // INADDR_LOOPBACK is in host order; hence the ntohl. A socket bound to all interfaces would
  // report 0 here and fail.
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_GT(s.port, 0);
  ::close(s.fd);
}

}  // namespace
}  // namespace tessel::auth
