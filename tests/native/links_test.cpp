// External links: the host list, the checks of open_external, and the browser it starts.
#include "links/links.h"
#include "platform/open_url.h"
#include "shell/commands.h"
#include "support/cli_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

namespace tessel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::vector<std::string> kDomains = {"tessel.example", "google.com",    "github.com",
                                           "slack.com",      "notion.so",     "airtable.com",
                                           "microsoft.com",  "salesforce.com", "atlassian.com"};

TEST(LinkPolicy, AllowedHost) {
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"google.com", true},         {"docs.google.com", true},  {"a.b.google.com", true},
      {"tessel.example", true},     {"app.tessel.example", true}, {"atlassian.com", true},
      {"evilgoogle.com", false},    {"google.com.evil.com", false}, {"oogle.com", false},
      {"google.co", false},         {"com", false},             {"", false},
      {".google.com", true},        {"google.com.", false},     {"GOOGLE.COM", false},
      {"xn--ggle-55da.com", false},  {"1.2.3.4", false},         {"[::1]", false},
      {"notion.so.example", false}, {"xnotion.so", false},
  };
  for (const auto& c : cases) EXPECT_EQ(links::allowed_external_host(c.host, kDomains), c.allowed) << c.host;
  EXPECT_FALSE(links::allowed_external_host("google.com", {}));
}

TEST(LinkPolicy, Checks) {
  const struct {
    const char* url;
    const char* opens;  // the normalized URL handed to the browser, or null
    const char* refused;
  } cases[] = {
      {"https://google.com", "https://google.com/", nullptr},
      {"https://docs.google.com/a?b#c", "https://docs.google.com/a?b#c", nullptr},
      {"https://a.b.github.com/x", "https://a.b.github.com/x", nullptr},
      {"https://tessel.example/pricing", "https://tessel.example/pricing", nullptr},
      {"HTTPS://DOCS.GOOGLE.COM/Path", "https://docs.google.com/Path", nullptr},
      {"https://google.com:8443/x", "https://google.com:8443/x", nullptr},
      {"https://google.com:443/x", "https://google.com/x", nullptr},
      {"  https://google.com/x \n", "https://google.com/x", nullptr},
      {"https://goo\tgle.com/a\nb", "https://google.com/ab", nullptr},
      {"https:\\\\google.com\\x\\y", "https://google.com/x/y", nullptr},
      {"https://google.com\\@evil.com/", "https://google.com/@evil.com/", nullptr},
      {"https://goo%67le.com/", "https://google.com/", nullptr},
      {"https://\xef\xbd\x87oogle.com/", "https://google.com/", nullptr},  // full-width g
      {"https://b\xc3\xbc" "cher.google.com/", "https://xn--bcher-kva.google.com/", nullptr},
      {"https://:@google.com/", "https://google.com/", nullptr},
      {"https://google.com/a b<>\"", "https://google.com/a%20b%3C%3E%22", nullptr},
      {"https://google.com/./a/../b", "https://google.com/b", nullptr},
      {"https://evilgoogle.com", nullptr, "external_url_host_forbidden"},
      {"https://google.com.evil.com/", nullptr, "external_url_host_forbidden"},
      {"https://evil.com\\.google.com", nullptr, "external_url_host_forbidden"},
      {"https://evil.com#@google.com", nullptr, "external_url_host_forbidden"},
      {"https://evil.com?.google.com", nullptr, "external_url_host_forbidden"},
      {"https://google.com%2Eevil.com", nullptr, "external_url_host_forbidden"},
      {"https://google.com.", nullptr, "external_url_host_forbidden"},
      {"https://1.2.3.4/", nullptr, "external_url_host_forbidden"},
      {"https://0x7f.1/", nullptr, "external_url_host_forbidden"},
      {"https://3627734734/", nullptr, "external_url_host_forbidden"},
      {"https://[::1]/", nullptr, "external_url_host_forbidden"},
      {"https://[2607:f8b0::200e]/", nullptr, "external_url_host_forbidden"},
      {"https://g\xd0\xbe" "ogle.com", nullptr, "external_url_host_forbidden"},  // Cyrillic o
      {"http://google.com", nullptr, "external_url_https_required"},
      {"HTTP://google.com", nullptr, "external_url_https_required"},
      {"javascript:alert(1)", nullptr, "external_url_https_required"},
      {"file:///etc/passwd", nullptr, "external_url_https_required"},
      {"mailto:a@google.com", nullptr, "external_url_https_required"},
      {"wss://google.com", nullptr, "external_url_https_required"},
      {"https+x://google.com", nullptr, "external_url_https_required"},
      {"https://user@google.com", nullptr, "external_url_credentials_forbidden"},
      {"https://user:pw@google.com", nullptr, "external_url_credentials_forbidden"},
      {"https://:pw@google.com", nullptr, "external_url_credentials_forbidden"},
      {"https://google.com@evil.com", nullptr, "external_url_credentials_forbidden"},
      {"https://evil.com@google.com", nullptr, "external_url_credentials_forbidden"},
      {"http://user@evil.com", nullptr, "external_url_https_required"},
      {"google.com", nullptr, "external_url_invalid"},
      {"//google.com", nullptr, "external_url_invalid"},
      {"", nullptr, "external_url_invalid"},
      {"https://", nullptr, "external_url_invalid"},
      {"https://google.com:99999", nullptr, "external_url_invalid"},
      {"https://goo gle.com", nullptr, "external_url_invalid"},
      {"https://evil.com%2Fgoogle.com", nullptr, "external_url_invalid"},
      {"https://[::1", nullptr, "external_url_invalid"},
      {"https://user@", nullptr, "external_url_invalid"},
  };
  for (const auto& c : cases) {
    const auto r = links::validate_external_url(c.url, kDomains);
    if (c.opens != nullptr) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r))
          << c.url << " refused: " << std::get<links::Refused>(r).text;
      EXPECT_EQ(std::get<std::string>(r), c.opens) << c.url;
    } else {
      ASSERT_TRUE(std::holds_alternative<links::Refused>(r)) << c.url << " opens " << std::get<std::string>(r);
      EXPECT_EQ(std::get<links::Refused>(r).text, c.refused) << c.url;
    }
  }
}

// Whatever the policy lets through, it lets through again unchanged: the browser is given the
// href, and the href read back must be the same link. Random addresses mix labels of ASCII
// symbols, letters with and without case, digits, hyphens, dots and non-ASCII letters (which
// libidn2 turns into A-labels) with the allowed domains, paths, queries and fragments.
TEST(LinkPolicy, EveryAllowedLinkValidatesAgainToItself) {
  const std::vector<std::string> host_pieces = {
      "a", "Z", "0", "9", "-", "_", ".", "(", ")", "!", "$", "&", "'", "*", "+", ",", ";", "=", "~", "`",
      "{", "}", "\"", "%41", "%2e", "\xcf\x97",  // ϗ
      "\xc3\xbc", "\xc3\x9f", "\xce\xa3", "\xe2\x84\xaa", "\xef\xbc\x8e", "\xe3\x80\x82",
      "\xd9\xa1", "\xe2\x98\x83", "\xf0\x9f\x98\x80", "xn--", "\xe1\x9e\xb4", "\xcc\x81"};
  const std::vector<std::string> tails = {"/", "/a b", "/%zz", "/../x", "?q=\xc3\xbc#f", "#\x01", ":443/",
                                          ":8080?x", "\\p", ""};
  std::mt19937 rng(20261215);
  auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  int allowed = 0;
  std::vector<std::string> inputs = {"https://\xcf\x97(x.github.com/", "https://a(b.google.com/"};
  for (int i = 0; i < 20000; ++i) {
    std::string host;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) host += pick(host_pieces);
    inputs.push_back("https://" + host + "." + pick(kDomains) + pick(tails));
  }
  for (const auto& input : inputs) {
    const auto first = links::validate_external_url(input, kDomains);
    if (!std::holds_alternative<std::string>(first)) continue;
    ++allowed;
    const std::string& href = std::get<std::string>(first);
    const auto again = links::validate_external_url(href, kDomains);
    ASSERT_TRUE(std::holds_alternative<std::string>(again))
        << json(input).dump() << " opens " << json(href).dump() << ", which is then refused: "
        << std::get<links::Refused>(again).text;
    EXPECT_EQ(std::get<std::string>(again), href) << json(input).dump();
  }
  EXPECT_GT(allowed, 2000) << "the generator must reach the allowed side often";
  // The case that showed the fault: an A-label keeping "(" that libidn2 itself cannot decode.
  EXPECT_FALSE(std::holds_alternative<std::string>(links::validate_external_url("https://\xcf\x97(x.github.com/", kDomains)));
}

TEST(LinkPolicy, TheServiceDomainFollowsTheServiceOrigin) {
  const struct {
    const char* origin;
    std::optional<std::string> domain;
  } cases[] = {
      {"https://app.example.co.kr", "example.co.kr"},  // a suffix of two labels
      {"https://a.b.example.co.kr:8443", "example.co.kr"},
      {"https://API.Example.COM", "example.com"},
      {"https://example.com", "example.com"},
      {"https://tessel.invalid", "tessel.invalid"},     // a name outside the list: its last label
      {"https://team.github.io", "team.github.io"},     // a suffix run by a company counts too
      {"https://co.kr", std::nullopt},                  // a suffix itself: it would admit everything
      {"https://github.io", std::nullopt},
      {"http://127.0.0.1:8787", std::nullopt},
      {"http://127.1", std::nullopt},
      {"http://[::1]:8787", std::nullopt},
      {"https://10.0.0.5", std::nullopt},
      {"http://localhost:8787", std::nullopt},
      {"http://app.localhost", std::nullopt},
      {"not an origin", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(links::service_link_domain(c.origin), c.domain) << c.origin;

  Config config;
  config.link_domains = {"google.com", "github.com"};
  config.service_origin = "https://chat.example.co.kr";
  EXPECT_EQ(links::allowed_domains(config), (std::vector<std::string>{"example.co.kr", "google.com", "github.com"}));
  config.service_origin = "http://127.0.0.1:8787";
  EXPECT_EQ(links::allowed_domains(config), (std::vector<std::string>{"google.com", "github.com"}));
}

// A temporary folder with a script standing in for the browser: it writes its arguments
// and pid, then waits until a "release" file appears.
struct FakeBrowser {
  fs::path dir;
  FakeBrowser() {
    char tmpl[] = "/tmp/tessel-links-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir / "browser") << "#!/bin/sh\n"
                                   << "echo $$ > '" << (dir / "pid").string() << ".tmp'\n"
                                   << "printf '%s\\n' \"$#\" \"$@\" > '" << (dir / "args").string() << "'\n"
                                   << "mv '" << (dir / "pid").string() << ".tmp' '" << (dir / "pid").string() << "'\n"
                                   << "while [ ! -e '" << (dir / "release").string() << "' ] && [ -d '" << dir.string()
                                   << "' ]; do sleep 0.05; done\n";
    fs::permissions(dir / "browser", fs::perms::owner_all);
  }
  ~FakeBrowser() {
    std::ofstream(dir / "release") << "";
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string command() const { return (dir / "browser").string(); }
  bool wait_for(const char* name) const {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(dir / name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string read(const char* name) const {
    std::ifstream in(dir / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

Answer invoke(CommandHost& host, const std::string& name, const json& args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  host.table().invoke(name, args, [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

Config links_config(const std::string& open_command) {
  Config c;
  c.link_domains = kDomains;
  c.open_command = open_command;
  return c;
}

TEST(OpenExternal, StartsTheBrowserWithTheNormalizedUrlAndDoesNotWait) {
  FakeBrowser browser;
  CommandHost host(links_config(browser.command()));
  const Answer a = invoke(host, "open_external", {{"url", " HTTPS://Docs.Google.COM:443/a/../b c?q=1 2#f g "}});
  ASSERT_TRUE(a.is_ok()) << a.error();
  EXPECT_TRUE(a.value().is_null());
  // Answered while the browser still runs: it waits for "release".
  ASSERT_TRUE(browser.wait_for("pid"));
  EXPECT_EQ(browser.read("args"), "1\nhttps://docs.google.com/b%20c?q=1%202#f%20g\n");
  const pid_t pid = std::stoi(browser.read("pid"));
  EXPECT_EQ(kill(pid, 0), 0) << "the browser process should still be running";
  // Once it ends it is reaped: no zombie stays behind.
  std::ofstream(browser.dir / "release") << "";
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !fs::exists("/proc/" + std::to_string(pid));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the ended browser process was not reaped";
}

TEST(OpenExternal, RefusedLinksStartNothing) {
  FakeBrowser browser;
  CommandHost host(links_config(browser.command()));
  for (const char* url : {"http://google.com", "https://evil.com", "https://u@google.com", "nope"}) {
    const Answer a = invoke(host, "open_external", {{"url", url}});
    EXPECT_FALSE(a.is_ok()) << url;
  }
  EXPECT_EQ(invoke(host, "open_external", json::object()).error(),
            "invalid args `url` for command `open_external`: command open_external missing required key url");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(browser.dir / "args"));
}

TEST(OpenExternal, ACommandThatCannotStartAnswersTheSystemText) {
  FakeBrowser dir;
  std::ofstream(dir.dir / "plain") << "not a program\n";
  const struct {
    std::string command;
    const char* text;
  } cases[] = {
      {"tessel-no-such-open-command", "No such file or directory"},
      {"/nonexistent/dir/open", "No such file or directory"},
      {(dir.dir / "plain").string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    CommandHost host(links_config(c.command));
    const Answer a = invoke(host, "open_external", {{"url", "https://google.com/"}});
    ASSERT_FALSE(a.is_ok()) << c.command;
    EXPECT_EQ(a.error(), c.text) << c.command;
  }
}

TEST(OpenExternal, TheUrlIsOneArgumentNeverShellText) {
  FakeBrowser browser;
  const std::string url = "https://google.com/$(touch pwned);`id`|x&y'z\"";
  ASSERT_FALSE(platform::open_url(browser.command(), url).has_value());
  ASSERT_TRUE(browser.wait_for("pid"));
  EXPECT_EQ(browser.read("args"), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

// tessel-cli pointed at a service under a two-label public suffix: links to the service's own
// domain open, its neighbours under the same suffix do not; a loopback service adds nothing.
TEST(OpenExternal, TheServiceDomainComesFromTheConfiguredOrigin) {
  FakeBrowser browser;
  const struct {
    const char* origin;
    const char* url;
    const char* refused;  // nullptr: opens
  } cases[] = {
      {"https://app.example.co.kr", "https://docs.example.co.kr/guide", nullptr},
      {"https://app.example.co.kr", "https://example.co.kr/", nullptr},
      {"https://app.example.co.kr", "https://other.co.kr/", "external_url_host_forbidden"},
      {"https://app.example.co.kr", "https://co.kr/", "external_url_host_forbidden"},
      {"https://app.example.co.kr", "https://badexample.co.kr/", "external_url_host_forbidden"},
      {"https://app.example.co.kr", "https://tessel.invalid/", "external_url_host_forbidden"},
      {"https://app.example.co.kr", "https://github.com/x", nullptr},
      {"http://127.0.0.1:8787", "https://127.0.0.1/", "external_url_host_forbidden"},
      {"http://localhost:8787", "https://localhost/", "external_url_host_forbidden"},
      {"http://127.0.0.1:8787", "https://github.com/x", nullptr},
      // A loopback service's own pages open; nothing else on loopback does.
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/en/login?mode=signup&email=a%40b.c", nullptr},
      {"http://localhost:8787", "http://localhost:8787/download", nullptr},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8788/", "external_url_https_required"},
      {"http://127.0.0.1:8787", "http://localhost:8787/", "external_url_https_required"},
      {"http://127.0.0.1:8787", "http://127.0.0.1/", "external_url_https_required"},
      {"http://127.0.0.1:8787", "http://u:p@127.0.0.1:8787/", "external_url_https_required"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787@evil.example/", "external_url_https_required"},
      {"https://app.example.co.kr", "http://app.example.co.kr/", "external_url_https_required"},
  };
  int opened = 0;
  for (const auto& c : cases) {
    test::CliSession cli(
        {"--service-origin", c.origin, "--link-domains", "github.com,google.com", "--open-command", browser.command()});
    json answer = cli.command("open_external", {{"url", c.url}});
    if (c.refused == nullptr) {
      EXPECT_EQ(answer["ok"], true) << c.origin << " " << c.url << ": " << answer.dump();
      ++opened;
      ASSERT_TRUE(browser.wait_for("pid"));
      EXPECT_EQ(browser.read("args"), std::string("1\n") + c.url + "\n");
    } else {
      EXPECT_EQ(answer["error"], c.refused) << c.origin << " " << c.url << ": " << answer.dump();
    }
    // A browser shares tessel-cli's error output: it ends before the session is finished.
    std::ofstream(browser.dir / "release") << "";
    cli.finish();
    for (const char* name : {"release", "pid", "args"}) fs::remove(browser.dir / name);
  }
  EXPECT_EQ(opened, 6);
}

TEST(LinkPolicy, OnlyALoopbackServiceOpensItsOwnPages) {
  const struct {
    const char* origin;
    const char* url;
    std::optional<std::string> opens;
  } cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/ko/login", "http://127.0.0.1:8787/ko/login"},
      {"http://127.0.0.1:8787", "HTTP://127.0.0.1:8787/a/../ko/login", "http://127.0.0.1:8787/ko/login"},
      {"http://[::1]:8787", "http://[::1]:8787/x", "http://[::1]:8787/x"},
      {"http://127.0.0.1:8787", "https://127.0.0.1:8787/", std::nullopt},
      {"http://127.0.0.1:8787", "http://127.0.0.2:8787/", std::nullopt},
      {"http://127.0.0.1:8787", "http://user@127.0.0.1:8787/", std::nullopt},
      {"http://127.0.0.1:8787", "not a url", std::nullopt},
      {"https://tessel.example", "https://tessel.example/ko/login", std::nullopt},
      {"https://10.0.0.5:8787", "https://10.0.0.5:8787/", std::nullopt},
      {"not an origin", "http://127.0.0.1:8787/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(links::loopback_service_page(c.url, c.origin), c.opens) << c.origin << " " << c.url;
}

}  // namespace
}  // namespace tessel
