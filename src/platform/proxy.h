#pragma once

// Which proxy a connection takes: the one decision shared by the HTTP layer (libcurl) and the
// web view (WebKit), so both follow the same settings.
//
// When any of `http_proxy`, `https_proxy` or `all_proxy` is set (non-empty) in the environment,
// the environment rules, read the way curl reads it: `http_proxy` in lower case only (curl
// never reads HTTP_PROXY, which a CGI request can set), the others in lower case or else upper
// case, a scheme's own variable before `all_proxy`, and `no_proxy` (or NO_PROXY) listing the
// hosts that go direct. Otherwise the desktop's settings rule, through GIO's default proxy
// resolver (glib-networking: GNOME's settings, or libproxy elsewhere), which WebKit follows by
// itself.
//
// A proxy URL may carry a user name and password: never write one to a log (see `redacted`).
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessel::proxy {

// The proxy variables of the environment. A variable that is set but empty means "no proxy"
// for its schemes, as curl reads it.
struct Environment {
  std::optional<std::string> http;   // http_proxy: http and ws URLs
  std::optional<std::string> https;  // https_proxy / HTTPS_PROXY: https and wss URLs
  std::optional<std::string> all;    // all_proxy / ALL_PROXY: schemes without a variable of their own
  // no_proxy / NO_PROXY, cleaned (see `no_proxy_entries`).
  std::vector<std::string> no_proxy;
  bool nothing_proxied = false;  // no_proxy is "*"

  // The proxy for a URL of this scheme ("" for none), before no_proxy is applied.
  std::string proxy_for_scheme(const std::string& scheme) const;
};

using Lookup = std::function<const char*(const char*)>;

// The environment's proxy settings when they rule (one of the three proxy variables is set and
// not empty), else nothing. `lookup` reads one variable (std::getenv by default).
std::optional<Environment> from_environment(const Lookup& lookup = {});

// The entries of a no_proxy value that both libcurl and GIO read alike: separated by commas or
// white space, lower-cased, without a trailing dot; "*.example.com" is written ".example.com"
// and "[::1]" "::1". Each entry is a host name (itself and its subdomains; a leading dot changes
// nothing), an IPv4 or IPv6 address, or an address range ("10.0.0.0/8", "fe80::/10"). Entries
// with a port are dropped (libcurl never matches them), and so is a "*" inside a list.
std::vector<std::string> no_proxy_entries(const std::string& value);

// What one request through libcurl is given: its proxy ("" for a direct connection) and the
// hosts that go direct whatever the proxy (libcurl's own NOPROXY list, also applied to the
// hosts that redirects lead to).
struct Route {
  std::string proxy;
  std::string no_proxy;
};

// The route of a request to `url`: the environment's when it rules, else what GIO's default
// resolver answers for the URL ("direct://" or a failed lookup: direct). A proxy is written as
// libcurl reads it: "http://", "https://", "socks4://", "socks4a://" or "socks5h://"
// (GIO's "socks" and "socks5" resolve names on the proxy, which is libcurl's "socks5h").
Route route_for(const std::string& url, const Lookup& lookup = {});

// The environment's settings in the terms of a web engine's own proxy resolver (WebKit's custom
// settings, a GSimpleProxyResolver): a proxy per scheme ("direct://" for none), the default for
// other schemes (empty: direct) and the hosts to reach directly, so the page's connections go
// where libcurl's go.
struct ResolverSettings {
  std::string default_proxy;
  std::vector<std::pair<std::string, std::string>> schemes;  // scheme, proxy URI
  std::vector<std::string> ignore_hosts;
  bool nothing_proxied = false;  // every connection is direct
};
ResolverSettings resolver_settings(const Environment& env);

// The proxy URL for logs: its user name and password left out.
std::string redacted(const std::string& proxy_url);

}  // namespace tessel::proxy
