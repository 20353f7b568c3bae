// Which proxy a connection takes: the HTTP layer (libcurl) and the web view's resolver agree on
// the environment's settings, the desktop's settings reach the HTTP layer through GIO, and
// credentials in a proxy URL are used but never shown.
#include "api/http.h"
#include "platform/proxy.h"
#include "support/cli_session.h"
#include "support/http_proxy.h"
#include "support/http_server.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tessel {
namespace {

using test::HttpProxy;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;
using test::ProxyEnvironment;

proxy::Lookup lookup_in(const std::map<std::string, std::string>& vars) {
  return [&vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ProxySettings, TheEnvironmentIsReadAsCurlReadsIt) {
  const struct {
    std::map<std::string, std::string> env;
    bool rules;
    const char* http;   // the proxy of an http: URL
    const char* https;  // of an https: URL
    const char* no_proxy;
  } cases[] = {
      {{}, false, "", "", ""},
      // HTTP_PROXY is never read (a CGI request can set it), nor a blank value.
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "a"}}, false, "", "", ""},
      {{{"http_proxy", "  "}}, false, "", "", ""},
      {{{"http_proxy", "p:3128"}}, true, "p:3128", "", ""},
      {{{"HTTPS_PROXY", "https://s:443"}}, true, "", "https://s:443", ""},
      {{{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}}, true, "", "http://lower:1", ""},
      {{{"ALL_PROXY", "socks5h://s:1080"}}, true, "socks5h://s:1080", "socks5h://s:1080", ""},
      // A scheme's own variable, even empty, comes before all_proxy.
      {{{"all_proxy", "http://all:1"}, {"http_proxy", ""}}, true, "", "http://all:1", ""},
      {{{"http_proxy", "http://p:1"}, {"NO_PROXY", "a.test, .b.test"}}, true, "http://p:1", "", "a.test,.b.test"},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "lower.test"}, {"NO_PROXY", "upper.test"}},
       true, "http://p:1", "", "lower.test"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", " * "}}, true, "", "", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    const auto env = proxy::from_environment(lookup_in(c.env));
    ASSERT_EQ(env.has_value(), c.rules);
    if (!c.rules) continue;
    const auto http = proxy::route_for("http://h/x", lookup_in(c.env));
    const auto https = proxy::route_for("HTTPS://h/x", lookup_in(c.env));
    EXPECT_EQ(http.proxy, c.http);
    EXPECT_EQ(https.proxy, c.https);
    EXPECT_EQ(http.no_proxy, c.no_proxy);
    EXPECT_EQ(https.no_proxy, c.no_proxy);
  }
}

TEST(ProxySettings, NoProxyEntriesAreTheFormsBothSidesReadAlike) {
  EXPECT_EQ(proxy::no_proxy_entries(" Example.COM,.b.test ,*.c.test\td.test. [::1] fe80::/10 10.0.0.0/8 "
                                    "host:80 [::1]:443 127.0.0.1:8787 * ,,"),
            (std::vector<std::string>{"example.com", ".b.test", ".c.test", "d.test", "::1", "fe80::/10",
                                      "10.0.0.0/8"}));
}

TEST(ProxySettings, TheWebViewGetsTheEnvironmentInItsResolversTerms) {
  const std::map<std::string, std::string> vars{{"http_proxy", "proxy.test:3128"},
                                                {"https_proxy", ""},
                                                {"all_proxy", "socks://s.test:1080"},
                                                {"no_proxy", "a.test"}};
  const auto s = proxy::resolver_settings(*proxy::from_environment(lookup_in(vars)));
  EXPECT_EQ(s.default_proxy, "socks4://s.test:1080");  // curl's socks:// is SOCKS4
  EXPECT_EQ(s.schemes, (std::vector<std::pair<std::string, std::string>>{{"http", "http://proxy.test:3128"},
                                                                         {"ws", "http://proxy.test:3128"},
                                                                         {"https", "direct://"},
                                                                         {"wss", "direct://"}}));
  EXPECT_EQ(s.ignore_hosts, std::vector<std::string>{"a.test"});
  EXPECT_FALSE(s.nothing_proxied);
}

TEST(ProxySettings, RedactedLeavesOutUserAndPassword) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://user:s3cret@proxy.test:3128", "http://proxy.test:3128"},
      {"socks5h://a%40b:p@w@proxy.test:1080/", "socks5h://proxy.test:1080/"},
      {"user:s3cret@proxy.test:3128", "proxy.test:3128"},
      {"http://proxy.test:3128/x@y", "http://proxy.test:3128/x@y"},
      {"http://proxy.test:3128", "http://proxy.test:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy::redacted(c.in), c.out) << c.in;
}

// The web view's resolver in custom mode is a GSimpleProxyResolver made of these settings: the
// proxy it answers for `url`, or empty for a direct connection.
std::string resolver_answer(const proxy::ResolverSettings& s, const std::string& url) {
  if (s.nothing_proxied) return {};
  std::vector<const gchar*> ignore;
  for (const auto& h : s.ignore_hosts) ignore.push_back(h.c_str());
  ignore.push_back(nullptr);
  GProxyResolver* resolver =
      g_simple_proxy_resolver_new(s.default_proxy.empty() ? nullptr : s.default_proxy.c_str(),
                                  const_cast<gchar**>(ignore.data()));
  for (const auto& [scheme, uri] : s.schemes)
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), scheme.c_str(), uri.c_str());
  gchar** answer = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, nullptr);
  std::string first = answer != nullptr && answer[0] != nullptr ? answer[0] : "";
  g_strfreev(answer);
  g_object_unref(resolver);
  return first == "direct://" ? std::string() : first;
}

// Requests through http::send, with the environment of each case, either reach the test's proxy
// or go direct, and the web view's resolver made of the same environment decides the same way.
// Names under .invalid resolve nowhere, so only the proxy (which takes every host to loopback)
// can answer them.
TEST(ProxyRoute, TheHttpLayerAndTheWebViewFollowTheEnvironmentAlike) {
  HttpServer origin([](const HttpRequest&) { return HttpReply::json(200, R"({"ok":true})"); });
  HttpProxy proxy;
  const std::string port = std::to_string(origin.port());
  const std::string name = "http://origin.tessel.invalid:" + port + "/x";
  const std::string loopback = "http://127.0.0.1:" + port + "/x";
  const struct {
    std::map<std::string, std::string> env;  // "PROXY" stands for the proxy's URL
    std::string url;
    bool proxied;
  } cases[] = {
      {{{"http_proxy", "PROXY"}}, name, true},
      // Loopback is not left out unless no_proxy says so.
      {{{"http_proxy", "PROXY"}, {"no_proxy", ""}}, loopback, true},
      {{{"http_proxy", "PROXY"}, {"no_proxy", "tessel.invalid"}}, name, false},
      {{{"http_proxy", "PROXY"}, {"no_proxy", ".tessel.invalid"}}, name, false},
      {{{"http_proxy", "PROXY"}, {"no_proxy", "*.tessel.invalid"}}, name, false},
      {{{"http_proxy", "PROXY"}, {"NO_PROXY", " Origin.TESSEL.invalid. ,x.test"}}, name, false},
      {{{"http_proxy", "PROXY"}, {"no_proxy", "gin.tessel.invalid"}}, name, true},
      {{{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.0/8"}}, loopback, false},
      {{{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.2,10.0.0.0/8"}}, loopback, true},
      {{{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.1:" + port}}, loopback, true},
      {{{"http_proxy", "PROXY"}, {"no_proxy", "*"}}, loopback, false},
      {{{"all_proxy", "PROXY"}}, name, true},
      {{{"all_proxy", "PROXY"}, {"http_proxy", ""}}, loopback, false},
      {{{"https_proxy", "PROXY"}}, loopback, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env = c.env;
    for (auto& [k, v] : env) {
      if (v == "PROXY") v = proxy.url();
    }
    SCOPED_TRACE(testing::PrintToString(env) + " " + c.url);
    ProxyEnvironment scoped(env);
    const auto before = proxy.seen().size();
    http::Request req{.url = c.url, .timeout = std::chrono::seconds(20)};
    const auto result = http::send(req);
    const auto seen = proxy.seen();
    EXPECT_EQ(seen.size() - before, c.proxied ? 1u : 0u);
    if (c.proxied) {
      ASSERT_TRUE(std::holds_alternative<http::Response>(result)) << std::get<http::Error>(result).text();
      EXPECT_EQ(std::get<http::Response>(result).body, R"({"ok":true})");
      EXPECT_EQ(seen.back().target, c.url);
    }
    const auto settings = proxy::resolver_settings(*proxy::from_environment());
    EXPECT_EQ(resolver_answer(settings, c.url), c.proxied ? proxy.url() : "");
  }
}

TEST(ProxyRoute, HttpsGoesThroughATunnelAndCredentialsReachTheProxyOnly) {
  HttpServer origin([](const HttpRequest&) { return HttpReply::json(200, "{}"); });
  HttpProxy proxy;
  const std::string with_credentials = "http://tessel:s3cret@127.0.0.1:" + std::to_string(proxy.port());
  ProxyEnvironment scoped({{"http_proxy", with_credentials}, {"https_proxy", with_credentials}});

  auto res = http::send({.url = origin.origin() + "/plain"});
  ASSERT_TRUE(std::holds_alternative<http::Response>(res));
  // The tunnel is asked for; nothing listens at its end, so the request fails (without a word
  // of the credentials).
  const std::string closed = std::to_string(test::closed_port());
  res = http::send({.url = "https://origin.tessel.invalid:" + closed + "/secure", .timeout = std::chrono::seconds(20)});
  ASSERT_TRUE(std::holds_alternative<http::Error>(res));
  EXPECT_EQ(std::get<http::Error>(res).text(), "error sending request for url (https://origin.tessel.invalid:" + closed + "/secure)");

  // A tunnel that opens, to a peer that never answers TLS: still a request not sent.
  const std::string plain = std::to_string(origin.port());
  res = http::send({.url = "https://origin.tessel.invalid:" + plain + "/secure", .timeout = std::chrono::seconds(2)});
  ASSERT_TRUE(std::holds_alternative<http::Error>(res));
  EXPECT_EQ(std::get<http::Error>(res).kind, http::Failure::Send);

  const auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "CONNECT");
  EXPECT_EQ(seen[1].target, "origin.tessel.invalid:" + closed);
  EXPECT_EQ(seen[2].target, "origin.tessel.invalid:" + plain);
  for (const auto& s : seen) EXPECT_EQ(s.proxy_authorization, "Basic dGVzc2VsOnMzY3JldA==");  // tessel:s3cret
  // The origin never sees them.
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].header("proxy-authorization"), "");
}

// Without proxy variables the desktop's settings rule: tessel-cli on a GNOME desktop whose proxy
// settings (GSettings, in a key file here) name the test's proxy. The service is on a
// subdomain of localhost, which GNOME's default ignore list would leave out.
TEST(ProxyRoute, WithoutTheEnvironmentTheDesktopsSettingsRule) {
  HttpServer origin([](const HttpRequest&) { return HttpReply::json(200, R"({"user":{"id":"u1"}})"); });
  HttpProxy proxy;
  const std::string service = "http://api.localhost:" + std::to_string(origin.port());
  const struct {
    const char* name;
    std::string system_proxy;  // the key file's [system/proxy] group
    bool proxied;
  } cases[] = {
      {"manual", "mode='manual'\nignore-hosts=@as []\n", true},
      {"manual, the host ignored", "mode='manual'\nignore-hosts=['127.0.0.0/8', 'api.localhost']\n", false},
      {"none", "mode='none'\nignore-hosts=@as []\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char dir_template[] = "/tmp/tessel-proxy-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;
    std::filesystem::create_directories(dir / "glib-2.0" / "settings");
    std::ofstream(dir / "glib-2.0" / "settings" / "keyfile")
        << "[system/proxy]\n" << c.system_proxy << "\n[system/proxy/http]\nhost='127.0.0.1'\nport="
        << proxy.port() << "\n";
    std::vector<std::pair<std::string, std::optional<std::string>>> env{
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"GIO_USE_PROXY_RESOLVER", "gnome"},
        {"GSETTINGS_BACKEND", "keyfile"},
        {"XDG_CONFIG_HOME", dir.string()},
    };
    for (const char* name : test::kProxyVariables) env.emplace_back(name, std::nullopt);

    const auto before = proxy.seen().size();
    test::CliSession cli({"--service-origin", service}, env);
    const auto answer = cli.command("get_account", {{"jwt", "t"}});
    cli.finish();
    const auto seen = proxy.seen();
    EXPECT_EQ(seen.size() - before, c.proxied ? 1u : 0u) << answer.dump();
    if (c.proxied) {
      EXPECT_EQ(seen.back().target.rfind(service + "/", 0), 0u) << seen.back().target;
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace tessel
