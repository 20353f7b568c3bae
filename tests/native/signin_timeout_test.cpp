// A sign-in that gives up, or that the page cancels, takes its loopback listener with it: the
// listener's port refuses connections at once (a late redirect finds nothing instead of a
// completion page for a sign-in the app has reported failed), its threads have ended, and no
// code or token is exchanged. Cancelled attempts do not disturb the next one.
#include "api/http.h"
#include "auth/signin.h"
#include "shell/commands.h"
#include "support/http_server.h"
#include "support/update_kit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace tessel {
namespace {

namespace fs = std::filesystem;
using Login = Answer (*)(const Context&, std::optional<std::string>);

bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The raw value of `key` in the query of the address the browser was given.
std::string param(const std::string& url, const std::string& key) {
  for (const std::string lead : {"?", "&"}) {
    const auto at = url.find(lead + key + "=");
    if (at == std::string::npos) continue;
    const auto start = at + lead.size() + key.size() + 1;
    return url.substr(start, url.find('&', start) - start);
  }
  return {};
}

// The listener's port as it appears in the address the browser was given.
int port_in(const std::string& url) {
  for (const char* key : {"127.0.0.1%3A", "port="}) {
    if (auto at = url.find(key); at != std::string::npos) return std::atoi(url.c_str() + at + std::strlen(key));
  }
  return 0;
}

// Waits (bounded) until the threads of this process are `expected` again.
int settled_thread_count(int expected) {
  int now = test::thread_count();
  for (int i = 0; i < 250 && now != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = test::thread_count();
  }
  return now;
}

// A service that says Apple is configured, answers exchanges with a session and names a
// workspace; a browser that takes the address and never comes back on its own.
struct Fixture {
  test::HttpServer service{[](const test::HttpRequest& r) {
    if (r.target.rfind("/api/auth/apple/start?check=1", 0) == 0)
      return test::HttpReply::json(200, R"({"configured":true})");
    if (r.target.rfind("/api/me", 0) == 0)
      return test::HttpReply::json(200, R"({"activeWorkspaceId":"w1","workspaces":[{"id":"w1","name":"One"}]})");
    return test::HttpReply::json(200, R"({"jwt":"J","user":{"name":"N","email":"e@x"}})");
  }};
  test::TempTree tree;
  fs::path url_file = tree / "url";

  Fixture() {
    test::write_file(tree / "browser",
                     "#!/bin/sh\nprintf '%s' \"$1\" > '" + url_file.string() + ".tmp' && mv '" + url_file.string() +
                         ".tmp' '" + url_file.string() + "'\n",
                     true);
  }

  Config config(std::chrono::milliseconds wait) const {
    Config c;
    c.service_origin = service.origin();
    c.google_auth_endpoint = "http://127.0.0.1:9/o/oauth2/v2/auth";
    c.google_client_id = "client";
    c.open_command = (tree / "browser").string();
    c.signin_wait = wait;
    c.signin_listener_limit = std::chrono::seconds(120);  // far beyond the waits
    return c;
  }

  // The address the browser was sent to by the attempt started last.
  std::string browser_url() const {
    EXPECT_TRUE(test::wait_for_file(url_file, 30000));
    return test::read_file(url_file);
  }

  int exchanges() const {
    int n = 0;
    for (const auto& r : service.requests())
      if (r.method == "POST") ++n;
    return n;
  }
};

const struct {
  const char* name;
  Login command;
} kLogins[] = {{"google_login", auth::google_login}, {"apple_login", auth::apple_login}};

TEST(SignInListener, EndsWithTheCommandThatGivesUp) {
  Fixture f;
  for (const auto& c : kLogins) {
    SCOPED_TRACE(c.name);
    fs::remove(f.url_file);
    CommandHost host(f.config(std::chrono::milliseconds(300)));
    const int before = test::thread_count();

    const Answer a = c.command(host.table().context(), std::nullopt);
    ASSERT_FALSE(a.is_ok());
    EXPECT_EQ(a.error(), "로그인 시간이 초과됐습니다.");
    const int port = port_in(f.browser_url());
    ASSERT_GT(port, 0) << f.browser_url();
    EXPECT_FALSE(port_accepts(port)) << "the listener still takes connections after the time-out";
    EXPECT_EQ(settled_thread_count(before), before) << "threads of the listener outlive the command";
  }
}

TEST(SignInListener, CancelClosesTheListenerAndNothingIsExchanged) {
  Fixture f;
  for (const auto& c : kLogins) {
    SCOPED_TRACE(c.name);
    fs::remove(f.url_file);
    CommandHost host(f.config(std::chrono::seconds(120)));
    const Context& ctx = host.table().context();
    const int before = test::thread_count();

    std::promise<Answer> answered;
    std::thread login([&] { answered.set_value(c.command(ctx, "attempt-1")); });
    const std::string url = f.browser_url();
    const int port = port_in(url);
    ASSERT_GT(port, 0) << url;
    ASSERT_TRUE(port_accepts(port));

    EXPECT_TRUE(auth::signin_cancel(ctx, "attempt-1").is_ok());
    // Closed when the cancel answers, not some time later.
    EXPECT_FALSE(port_accepts(port)) << "the listener still takes connections after the cancel";
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    login.join();
    const Answer a = answer.get();
    ASSERT_FALSE(a.is_ok());
    EXPECT_EQ(a.error(), "signin_cancelled");

    // The redirect that comes late finds nothing, and nothing was exchanged.
    http::Request late;
    late.url = "http://127.0.0.1:" + std::to_string(port) + "/?state=" + param(url, "state") + "&code=c&ott=t";
    late.timeout = std::chrono::seconds(5);
    EXPECT_TRUE(std::holds_alternative<http::Error>(http::send(late)));
    EXPECT_EQ(f.exchanges(), 0);
    EXPECT_EQ(settled_thread_count(before), before) << "threads of the cancelled sign-in remain";
  }
}

TEST(SignInListener, QuickCancelsThenASignInThatCompletes) {
  Fixture f;
  for (const auto& c : kLogins) {
    SCOPED_TRACE(c.name);
    CommandHost host(f.config(std::chrono::seconds(120)));
    const Context& ctx = host.table().context();

    // A cancel that reaches the app before its attempt has begun: the attempt ends at once,
    // without a listener or a browser.
    fs::remove(f.url_file);
    EXPECT_TRUE(auth::signin_cancel(ctx, "a1").is_ok());
    const Answer first = c.command(ctx, "a1");
    ASSERT_FALSE(first.is_ok());
    EXPECT_EQ(first.error(), "signin_cancelled");
    EXPECT_FALSE(fs::exists(f.url_file));

    // One cancelled while it waits, its state kept to try on the next attempt's port.
    std::promise<Answer> second;
    std::thread t2([&] { second.set_value(c.command(ctx, "a2")); });
    const std::string stale_state = param(f.browser_url(), "state");
    EXPECT_EQ(stale_state.size(), 24u);
    EXPECT_TRUE(auth::signin_cancel(ctx, "a2").is_ok());
    t2.join();
    EXPECT_EQ(second.get_future().get().error(), "signin_cancelled");

    // The next one, started at once, completes; the stale attempt's redirect is not taken for it.
    fs::remove(f.url_file);
    std::promise<Answer> third;
    std::thread t3([&] { third.set_value(c.command(ctx, "a3")); });
    const std::string url = f.browser_url();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_in(url));
    const std::string state = param(url, "state");
    ASSERT_NE(state, stale_state);
    http::Request stale;
    stale.url = origin + "/?state=" + stale_state + "&code=stale&ott=stale";
    stale.timeout = std::chrono::seconds(10);
    auto r = http::send(stale);
    ASSERT_TRUE(std::holds_alternative<http::Response>(r));
    EXPECT_EQ(std::get<http::Response>(r).status, 404);
    http::Request redirect;
    redirect.url = origin + "/?state=" + state + "&code=fresh&ott=fresh";
    redirect.timeout = std::chrono::seconds(10);
    r = http::send(redirect);
    ASSERT_TRUE(std::holds_alternative<http::Response>(r));
    EXPECT_EQ(std::get<http::Response>(r).status, 200);
    t3.join();
    const Answer done = third.get_future().get();
    ASSERT_TRUE(done.is_ok()) << done.error();
    EXPECT_EQ(done.value()["jwt"], "J");
    std::vector<std::string> bodies;
    for (const auto& req : f.service.requests())
      if (req.method == "POST") bodies.push_back(req.body);
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies.back().find("fresh"), std::string::npos) << bodies.back();
    for (const auto& b : bodies) EXPECT_EQ(b.find("stale"), std::string::npos) << b;
  }
}

}  // namespace
}  // namespace tessel
