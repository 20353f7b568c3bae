// Google and Apple sign-in end to end through `tessel-cli invoke`: a shell script stands in
// for the browser and follows the authorization (or start) URL with curl, a loopback server
// plays Google's authorization endpoint, another one the service.
#include "auth/done_page.h"
#include "auth/pkce.h"
#include "support/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

// Runs whole sign-in attempts with the CLI as a child process and compares its JSON answer, the
// URL handed to the browser, the requests that reached the service and the page the browser ended
// on. A case sets the peers' answers under the fixture's mutex and must release it before starting
// the CLI, because the server handlers take the same lock and would otherwise hold up the attempt.
// The browser script leaves the files `url` and `page` in a directory made for the test. It can
// still be at work when the CLI has exited, so tests wait for `page` before reading it, and loops
// delete the file of the round before.
extern char** environ;

namespace tessel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// These must equal the CLI's own texts byte for byte; a change of wording there has to be made
// here as well.
const char kTimedOut[] = "로그인 시간이 초과됐습니다.";
const char kNoCode[] = "인증 코드를 받지 못했습니다.";
const char kNoOtt[] = "인증 정보를 받지 못했습니다.";
// Used on both sides: curl sends it, and the expected page is built from it, so both choose the
// same language.
const char kAcceptLanguage[] = "ko-KR,ko;q=0.9,en;q=0.8";

// Runs tessel-cli with `args`; answers its one output line as JSON (null when it printed
// something else). Kills it after 60 s so a hang fails the test instead of blocking it.
json run_cli(const std::vector<std::string>& args) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that `adddup2` puts on standard
  // output does not carry the flag, so it is the one end the child keeps.
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  std::vector<std::string> all = {TESSEL_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not be changed or go away before the
  // spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, TESSEL_CLI_PATH, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return nullptr;
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Waiting in slices of 200 ms brings the loop back to the deadline check even when the child
    // prints nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    // Zero means end of file, which comes only when no write end is open any more. That is why the
    // parent closes its own `out[1]` right after the spawn; otherwise this loop would run the full
    // 60 s.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Has to come before `waitpid`, which would block on a child that hangs.
  if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A sanitizer finding in the CLI shows as a non-zero exit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tessel-cli ended with status " << status;
  // Output that does not parse comes back as a JSON string with the raw text, so a failed
  // comparison shows what was printed. The early returns above give null when the pipe or the
  // spawn failed.
  return json::parse(text, nullptr, false).is_discarded() ? json(text) : json::parse(text);
}

// Read as binary, since pages are compared byte for byte. A file that cannot be opened reads as
// empty text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The raw value of `key` in a query string (first piece wins).
std::string param(const std::string& target, const std::string& key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::stringstream ss(target.substr(q + 1));
  std::string piece;
  while (std::getline(ss, piece, '&')) {
    const auto eq = piece.find('=');
    // Percent escapes are left as they are, which lets tests compare what was really sent. A piece
    // without `=` is skipped, and an absent key gives an empty string.
    if (eq != std::string::npos && piece.substr(0, eq) == key) return piece.substr(eq + 1);
  }
  return {};
}

// Without a `?`, `find` gives `npos` and the whole target is returned.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// `query` with "{state}" replaced by the state the app sent.
std::string with_state(std::string query, const std::string& state) {
  // 7 is the length of `{state}`. Each search starts again at the front, so the loop ends only
  // because the state put in does not itself contain that text.
  for (auto at = query.find("{state}"); at != std::string::npos; at = query.find("{state}")) query.replace(at, 7, state);
  return query;
}

struct SignIn : ::testing::Test {
  fs::path dir;
  std::mutex mu;
  // What the fake peers answer; set by each case before the run, under `mu` (replies()), as
  // the peers' threads read them under it.
  std::function<std::string(const std::string& state)> google_redirect_query;
  std::string apple_redirect_query;
  // The initial answers together make a successful sign-in, so a case replaces just the ones it is
  // about.
  HttpReply exchange = HttpReply::json(200, R"({"jwt":"J1","user":{"name":"Kim","email":"kim@example.com"}})");
  HttpReply check = HttpReply::json(200, R"({"configured":true})");
  // The active workspace is the second in the list; code that simply took the first would answer
  // ws1 and One.
  HttpReply me = HttpReply::json(
      200, R"({"activeWorkspaceId":"ws2","workspaces":[{"id":"ws1","name":"One"},{"id":"ws2","name":"Two"}]})");

  HttpServer google{[this](const HttpRequest& r) {
    std::lock_guard lock(mu);
    std::string redirect = param(r.target, "redirect_uri");
    for (auto [from, to] : {std::pair{"%3A", ":"}, std::pair{"%2F", "/"}})
      for (auto at = redirect.find(from); at != std::string::npos; at = redirect.find(from))
        redirect.replace(at, 3, to);
    // Calling an empty `std::function` throws, so a case whose browser reaches this server must
    // set `google_redirect_query` first.
    return HttpReply::make(302, "", {{"Location", redirect + "/?" + google_redirect_query(param(r.target, "state"))}});
  }};
  HttpServer service{[this](const HttpRequest& r) {
    std::lock_guard lock(mu);
    const std::string path = path_of(r.target);
    if (r.method == "POST" && (path == "/api/auth/google/desktop" || path == "/api/auth/apple/desktop/exchange"))
      return exchange;
    if (path == "/api/me") return me;
    // Compares the full target and must stay ahead of the next test, which looks at the path alone
    // and would answer the check with a redirect.
    if (r.target == "/api/auth/apple/start?check=1") return check;
    if (path == "/api/auth/apple/start")
      return HttpReply::make(
          302, "", {{"Location", "http://127.0.0.1:" + param(r.target, "port") + "/apple/done?" +
                                     with_state(apple_redirect_query, param(r.target, "state"))}});
    return HttpReply::make(404, "");
  }};

  SignIn() {
    // `mkdtemp` writes the unique name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tessel-signin-XXXXXX";
    dir = mkdtemp(tmpl);
    write_browser(true);
  }
  // The servers are closed first, so that no handler is running while the fixture is taken down.
  // Passing an error code keeps `remove_all` from throwing out of the destructor.
  ~SignIn() override {
    google.close();
    service.close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The stand-in browser: records the URL it was given and, when `follows`, loads it (and
  // the redirects) like a browser, keeping the final page.
  void write_browser(bool follows) {
    // The script writes each file under a `.tmp` name and then renames it within the same
    // directory. A test that sees `url` or `page` therefore finds it complete.
    const std::string d = dir.string();
    std::ofstream s(dir / "browser");
    s << "#!/bin/sh\n"
      << "printf '%s' \"$1\" > '" << d << "/url.tmp' && mv '" << d << "/url.tmp' '" << d << "/url'\n";
    if (follows)
      s << "curl -s -L --noproxy '*' --max-time 20 -H 'Accept-Language: " << kAcceptLanguage << "' -o '" << d
        << "/page.tmp' \"$1\"\n"
        << "mv '" << d << "/page.tmp' '" << d << "/page'\n";
    // Closing flushes the text, so the script is complete before it is made executable and run.
    s.close();
    fs::permissions(dir / "browser", fs::perms::owner_all);
  }

  // With these defaults the sign-in wait of 20 s runs out before the listener's 25 s, and both end
  // well within the 60 s of `run_cli`. A case that shortens one of them chooses which limit ends
  // the attempt.
  std::vector<std::string> options(std::initializer_list<std::string> extra = {}) const {
    std::vector<std::string> o = {
        "invoke",
        "--service-origin", service.origin(),
        "--google-auth-endpoint", google.origin() + "/o/oauth2/v2/auth",
        "--google-client-id", "client-123.apps.example",
        "--open-command", (dir / "browser").string(),
        "--signin-wait-ms", "20000",
        "--signin-listener-ms", "25000",
    };
    // Appended after the defaults, so an option given again appears twice, and the cases count on
    // the later value being used.
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
  }

  json invoke(const std::string& command, std::initializer_list<std::string> extra = {}) {
    auto o = options(extra);
    o.push_back(command);
    return run_cli(o);
  }

  // Holds the peers' lock while a case changes their answers.
  [[nodiscard]] std::unique_lock<std::mutex> replies() { return std::unique_lock(mu); }

  // Looks up to 1000 times at 10 ms intervals, so it gives up after about ten seconds.
  bool wait_for_file(const char* name) const {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(dir / name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Filters by path without the query, so requests that differ only in parameters are returned
  // together.
  std::vector<HttpRequest> service_requests(const std::string& path) const {
    std::vector<HttpRequest> out;
    for (auto& r : service.requests())
      if (path_of(r.target) == path) out.push_back(r);
    return out;
  }
};

// The complete failure answer; comparing against it also rules out extra fields beside the error.
json fail(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

TEST_F(SignIn, GoogleSuccess) {
  {
    const auto lock = replies();
    // The code mixes the ways a character can arrive: `%2F` and `%2B` are decoded, `%20` becomes a
    // space, but a bare `+` stays a plus. The exchange must then carry `4/0Ab+c+d e`.
    google_redirect_query = [](const std::string& state) { return "state=" + state + "&code=4%2F0Ab%2Bc+d%20e&scope=x"; };
  }
  const json answer = invoke("google_login");
  EXPECT_EQ(answer, (json{{"ok", true},
                          {"value",
                           {{"jwt", "J1"}, {"orgId", "ws2"}, {"name", "Kim"}, {"email", "kim@example.com"},
                            {"wsName", "Two"}}}}));

  // The authorization URL: the endpoint, then the parameters in order.
  ASSERT_TRUE(wait_for_file("url"));
  const std::string url = read_file(dir / "url");
  const std::string state = param(url, "state");
  const std::string challenge = param(url, "code_challenge");
  const std::string redirect_enc = param(url, "redirect_uri");
  EXPECT_EQ(state.size(), 24u);
  // State, challenge and redirect are taken from the URL itself, so this fixes the order and the
  // constant parts, not the values that change with each attempt.
  EXPECT_EQ(url, google.origin() + "/o/oauth2/v2/auth?client_id=client-123.apps.example&redirect_uri=" +
                     redirect_enc + "&response_type=code&scope=openid%20email%20profile&state=" + state +
                     "&code_challenge=" + challenge +
                     "&code_challenge_method=S256&access_type=online&prompt=select_account");
  ASSERT_EQ(redirect_enc.rfind("http%3A%2F%2F127.0.0.1%3A", 0), 0u) << redirect_enc;
  // The encoded prefix checked above is 25 characters long (4 for http, 9 for escapes, 9 for the
  // address, 3 for the last escape), so what remains is the port.
  const std::string redirect_uri = "http://127.0.0.1:" + redirect_enc.substr(25);

  // The exchange: the decoded code, the verifier behind the challenge, the same redirect URI
  // unencoded, no Authorization header.
  const auto exchanges = service_requests("/api/auth/google/desktop");
  ASSERT_EQ(exchanges.size(), 1u);
  const json body = json::parse(exchanges[0].body);
  EXPECT_EQ(body["code"], "4/0Ab+c+d e");
  EXPECT_EQ(body["redirect_uri"], redirect_uri);
  EXPECT_EQ(body["client_id"], "client-123.apps.example");
  // The three fields above and the verifier below make four, so nothing else may be sent along.
  EXPECT_EQ(body.size(), 4u);
  const std::string verifier = body["code_verifier"];
  EXPECT_EQ(verifier.size(), 64u);
  // Ties the two halves of PKCE together: hashing the verifier sent to the service must give the
  // challenge that went through the browser.
  EXPECT_EQ(auth::code_challenge(verifier), challenge);
  EXPECT_EQ(exchanges[0].header("authorization"), "");
  EXPECT_EQ(exchanges[0].header("content-type"), "application/json");
  const auto mes = service_requests("/api/me");
  ASSERT_EQ(mes.size(), 1u);
  EXPECT_EQ(mes[0].header("authorization"), "Bearer J1");

  // The browser was shown the completion page in its first language.
  ASSERT_TRUE(wait_for_file("page"));
  EXPECT_EQ(read_file(dir / "page"), auth::oauth_done_page(kAcceptLanguage));
}

TEST_F(SignIn, GoogleRedirectWithoutAUsableCode) {
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> query;
  } cases[] = {
      {"no code", [](const std::string& s) { return "state=" + s; }},
      {"empty code", [](const std::string& s) { return "state=" + s + "&code="; }},
      {"consent refused", [](const std::string& s) { return "error=access_denied&state=" + s; }},
  };
  for (const auto& c : cases) {
    {
      const auto lock = replies();
      google_redirect_query = c.query;
    }
    // Without this, `wait_for_file` would return at once on the page of the previous round.
    fs::remove(dir / "page");
    EXPECT_EQ(invoke("google_login"), fail(kNoCode)) << c.name;
    ASSERT_TRUE(wait_for_file("page")) << c.name;
    // The redirect carried the right state, so the browser gets the usual completion page even
    // though the CLI reports a failure.
    EXPECT_EQ(read_file(dir / "page"), auth::oauth_done_page(kAcceptLanguage)) << c.name;
  }
  // The fixture's servers live for the whole test, so this covers all three rounds at once.
  EXPECT_TRUE(service_requests("/api/auth/google/desktop").empty());
}

TEST_F(SignIn, RedirectsWithoutTheAttemptsStateAreNotTaken) {
  // A redirect that does not carry this attempt's state (a stale attempt's, none, or another
  // first) is not the one the listener waits for: the browser gets 404, the listener keeps
  // waiting until the sign-in gives up, and nothing is exchanged.
  const struct {
    const char* name;
    // Google's query is a function because it needs the live state; Apple's is plain text in which
    // the service handler replaces `{state}`. In the third row both put a wrong state before the
    // right one, and the first must decide.
    std::function<std::string(const std::string&)> google;
    const char* apple;
  } cases[] = {
      {"stale state", [](const std::string&) { return std::string("state=not-the-one&code=c"); }, "state=x&ott=t"},
      {"no state", [](const std::string&) { return std::string("code=c"); }, "ott="},
      {"another state first", [](const std::string& s) { return "state=x&state=" + s + "&code=c"; },
       "state=x&state={state}&ott=t"},
  };
  for (const auto& c : cases) {
    {
      const auto lock = replies();
      google_redirect_query = c.google;
      apple_redirect_query = c.apple;
    }
    for (const char* command : {"google_login", "apple_login"}) {
      fs::remove(dir / "page");
      // Each of these six runs lasts until its limit, so 6 s instead of 20 s keeps the test near
      // 36 s and still leaves the browser time to fetch its page.
      EXPECT_EQ(invoke(command, {"--signin-wait-ms", "6000"}), fail(kTimedOut)) << c.name << " " << command;
      ASSERT_TRUE(wait_for_file("page")) << c.name;
      EXPECT_EQ(read_file(dir / "page"), "Not Found") << c.name << " " << command;
    }
  }
  EXPECT_TRUE(service_requests("/api/auth/google/desktop").empty());
  EXPECT_TRUE(service_requests("/api/auth/apple/desktop/exchange").empty());
}

TEST_F(SignIn, GoogleExchangeAnswers) {
  {
    const auto lock = replies();
    google_redirect_query = [](const std::string& state) { return "state=" + state + "&code=c"; };
  }
  // What counts is whether the answer holds a text `jwt`, not the HTTP status: a 500 with J2 signs
  // in, a 200 with `{}` fails. Fields of the wrong type are treated as absent, so a numeric name
  // becomes empty. An empty `error` is passed on as it is and does not bring up the general
  // failure text.
  const struct {
    HttpReply reply;
    json expected;
  } cases[] = {
      {HttpReply::json(400, R"({"error":"invalid_grant"})"), fail("invalid_grant")},
      {HttpReply::json(400, R"({"error":"invalid_grant","google_error_description":"Bad Request"})"),
       fail("invalid_grant: Bad Request")},
      {HttpReply::json(200, "{}"), fail("로그인 실패")},
      {HttpReply::json(200, R"({"google_error_description":"expired"})"), fail("로그인 실패: expired")},
      {HttpReply::json(200, R"({"jwt":5,"error":"bad jwt","google_error_description":7})"), fail("bad jwt")},
      {HttpReply::json(500, R"({"error":""})"), fail("")},
      {HttpReply::make(200, "not json"), fail("error decoding response body")},
      {HttpReply::make(200, ""), fail("error decoding response body")},
      {HttpReply::json(500, R"({"jwt":"J2"})"),
       {{"ok", true},
        {"value", {{"jwt", "J2"}, {"orgId", "ws2"}, {"name", ""}, {"email", ""}, {"wsName", "Two"}}}}},
      {HttpReply::json(200, R"({"jwt":"J3","user":{"name":1,"email":"e@x"}})"),
       {{"ok", true},
        {"value", {{"jwt", "J3"}, {"orgId", "ws2"}, {"name", ""}, {"email", "e@x"}, {"wsName", "Two"}}}}},
  };
  for (const auto& c : cases) {
    {
      const auto lock = replies();
      exchange = c.reply;
    }
    // The raw reply labels a failure, as these rows have no name.
    EXPECT_EQ(invoke("google_login"), c.expected) << c.reply.raw;
  }
}

TEST_F(SignIn, GoogleWorkspaceLookupFailure) {
  {
    const auto lock = replies();
    google_redirect_query = [](const std::string& state) { return "state=" + state + "&code=c"; };
    // The exchange has already given a token at this point; an unreadable workspace answer must
    // still fail the sign-in as a whole.
    me = HttpReply::make(200, "<html>");
  }
  EXPECT_EQ(invoke("google_login"), fail("error decoding response body"));
}

TEST_F(SignIn, GoogleTimesOut) {
  write_browser(false);  // a browser that never comes back
  // The listener keeps its 25 s here, so the 300 ms wait ends the attempt. The second call turns
  // it round, with 200 ms for the listener inside a 20 s wait.
  EXPECT_EQ(invoke("google_login", {"--signin-wait-ms", "300"}), fail(kTimedOut));
  // The listener's own limit ending first reads the same.
  EXPECT_EQ(invoke("google_login", {"--signin-listener-ms", "200"}), fail(kTimedOut));
  EXPECT_TRUE(service_requests("/api/auth/google/desktop").empty());
}

TEST_F(SignIn, BrowserThatCannotStart) {
  // The path does not exist, so starting the command fails and the system's error text is part of
  // the answer. Both providers must report it alike.
  EXPECT_EQ(invoke("google_login", {"--open-command", (dir / "missing").string()}),
            fail("browser_open_failed: No such file or directory"));
  EXPECT_EQ(invoke("apple_login", {"--open-command", (dir / "missing").string()}),
            fail("browser_open_failed: No such file or directory"));
  // An opener that finds no browser and gives up at once (xdg-open's status 3).
  const auto gives_up = dir / "no-browser";
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // its permissions are set and it is run.
  std::ofstream(gives_up) << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(gives_up, std::filesystem::perms::owner_all);
  EXPECT_EQ(invoke("google_login", {"--open-command", gives_up.string()}),
            fail("browser_open_failed: " + gives_up.string() + " exited with status 3"));
}

TEST_F(SignIn, AppleSuccessPassesTheTokenRaw) {
  {
    const auto lock = replies();
    // Unlike Google's code, this value must reach the exchange undecoded: `a%2Bb+c%20` goes out
    // exactly so. The trailing `&x=1` shows that it ends at the next `&`.
    apple_redirect_query = "state={state}&ott=a%2Bb+c%20&x=1";
  }
  const json answer = invoke("apple_login");
  EXPECT_EQ(answer, (json{{"ok", true},
                          {"value",
                           {{"jwt", "J1"}, {"orgId", "ws2"}, {"name", "Kim"}, {"email", "kim@example.com"},
                            {"wsName", "Two"}}}}));
  ASSERT_TRUE(wait_for_file("url"));
  const std::string url = read_file(dir / "url");
  const std::string prefix = service.origin() + "/api/auth/apple/start?mode=desktop&port=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  // The text between the prefix and the next `&`; the assertion above makes sure the prefix is
  // there to be skipped.
  const std::string port = url.substr(prefix.size(), url.find('&', prefix.size()) - prefix.size());
  // Needed beside the digit check, because `find_first_not_of` also gives `npos` for an empty
  // string.
  EXPECT_FALSE(port.empty());
  EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << url;
  // Then the attempt's state, which the service echoes on its redirect.
  const std::string state = param(url, "state");
  EXPECT_EQ(url, prefix + port + "&state=" + state);
  EXPECT_EQ(state.size(), 24u);

  const auto exchanges = service_requests("/api/auth/apple/desktop/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  // The body is compared as a whole, so `ott` must be its only field.
  EXPECT_EQ(json::parse(exchanges[0].body), (json{{"ott", "a%2Bb+c%20"}}));
  EXPECT_EQ(exchanges[0].header("authorization"), "");
  ASSERT_TRUE(wait_for_file("page"));
  EXPECT_EQ(read_file(dir / "page"), auth::oauth_done_page(kAcceptLanguage));
}

TEST_F(SignIn, AppleAnswers) {
  // Rows that name `check` or `exchange` copy the fixture's answers when the array is built. That
  // happens before the loop overwrites those members, so later rows still hold the successful
  // defaults.
  const struct {
    const char* name;
    HttpReply check;
    std::string redirect;
    HttpReply exchange;
    json expected;
    // Whether the browser may be opened at all. The first four rows fail at the configuration
    // check, where only a JSON `true` passes, and must stop there.
    bool browser;
  } cases[] = {
      {"not configured", HttpReply::json(200, R"({"configured":false})"), "state={state}&ott=t", exchange,
       fail("apple_not_configured"), false},
      {"configured as text", HttpReply::json(200, R"({"configured":"true"})"), "state={state}&ott=t", exchange,
       fail("apple_not_configured"), false},
      {"configured missing", HttpReply::json(200, R"({})"), "state={state}&ott=t", exchange, fail("apple_not_configured"), false},
      {"check not json", HttpReply::make(200, "yes"), "state={state}&ott=t", exchange, fail("error decoding response body"), false},
      {"no ott", check, "state={state}&token=t", exchange, fail(kNoOtt), true},
      {"empty ott", check, "state={state}&ott=", exchange, fail(kNoOtt), true},
      {"service error", check, "state={state}&ott=t", HttpReply::json(401, R"({"error":"expired"})"), fail("expired"), true},
      {"no description appended", check, "state={state}&ott=t",
       HttpReply::json(400, R"({"error":"x","google_error_description":"y"})"), fail("x"), true},
      {"empty answer", check, "state={state}&ott=t", HttpReply::json(200, "{}"), fail("apple_login_failed"), true},
      {"exchange not json", check, "state={state}&ott=t", HttpReply::make(502, "bad gateway"),
       fail("error decoding response body"), true},
  };
  for (const auto& c : cases) {
    {
      const auto lock = replies();
      check = c.check;
      apple_redirect_query = c.redirect;
      exchange = c.exchange;
    }
    // Makes the existence check below speak for this run only.
    fs::remove(dir / "url");
    EXPECT_EQ(invoke("apple_login"), c.expected) << c.name;
    // No wait is needed: the script writes `url` before it calls curl, so a run that got as far as
    // its redirect has the file already.
    EXPECT_EQ(fs::exists(dir / "url"), c.browser) << c.name;
  }
}

TEST_F(SignIn, AppleCheckUnreachableAndTimeout) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // Replaces the service origin with a port where nothing listens. The first request, the
  // configuration check, fails, and the answer names its full URL.
  EXPECT_EQ(invoke("apple_login", {"--service-origin", closed}),
            fail("error sending request for url (" + closed + "/api/auth/apple/start?check=1)"));
  // Here the configuration check succeeds again, but the new script never loads the URL, so the
  // attempt can only run out of time.
  write_browser(false);
  EXPECT_EQ(invoke("apple_login", {"--signin-wait-ms", "300"}), fail(kTimedOut));
}

}  // namespace
}  // namespace tessel
