/*
 * Decides which proxy a request takes. from_environment reads the proxy variables through a lookup
 * function and yields nothing when none of them rules; route_for then asks GIO's desktop resolver
 * instead. An Environment that does rule is turned either into a libcurl route or, by
 * resolver_settings, into a web engine's settings, with scheme names translated for each reader.
 * The functions keep no state of their own, so every call reads the settings afresh.
 */
#include "platform/proxy.h"
#include "core/text.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tessel::proxy {

namespace {

// The first of the variables that is set (even empty), as curl reads them.
std::optional<std::string> first_set(const Lookup& get, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* v = get(name)) return std::string(v);
  }
  return std::nullopt;
}

// "scheme://rest" split in two (scheme lower-cased); a value without a scheme is an HTTP proxy,
// as libcurl reads it.
std::pair<std::string, std::string> split_scheme(const std::string& uri) {
  const auto sep = uri.find("://");
  if (sep == std::string::npos) return {"http", uri};
  return {strings::ascii_lower(uri.substr(0, sep)), uri.substr(sep + 3)};
}

// An environment proxy value as GIO reads proxy URIs: always with a scheme, curl's "socks"
// (SOCKS4) and "socks5h" (SOCKS5, names resolved by the proxy, which GIO's socks5 always does)
// in GIO's names.
std::string resolver_uri(const std::string& value) {
  auto [scheme, rest] = split_scheme(strings::trim(value));
  if (scheme == "socks") scheme = "socks4";
  if (scheme == "socks5h") scheme = "socks5";
  return scheme + "://" + rest;
}

// One proxy of GIO's answer as libcurl reads it; nothing for a type libcurl cannot use.
std::optional<std::string> curl_proxy(const std::string& uri) {
  auto [scheme, rest] = split_scheme(uri);
  // The empty string is an answer, "connect directly", and differs from nullopt, which makes
  // desktop_proxy try the next entry.
  if (scheme == "direct") return std::string();
  // "socks" means SOCKS5 here but SOCKS4 in resolver_uri, because GIO and curl read the word
  // differently; the two mappings must not be merged.
  if (scheme == "socks" || scheme == "socks5") scheme = "socks5h";
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5h")
    return std::nullopt;
  return scheme + "://" + rest;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// The desktop's choice for the URL, through GIO's default resolver.
std::string desktop_proxy(const std::string& url) {
  // The default resolver belongs to GIO, so it is not released here.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return {};
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  // A failed lookup leaves `proxies` null: the error is dropped, the loop does not run, and the
  // empty result means direct.
  g_clear_error(&error);
  std::string chosen;
  for (gchar** p = proxies; p != nullptr && *p != nullptr; ++p) {
    if (auto usable = curl_proxy(*p)) {
      chosen = *usable;
      break;
    }
  }
  g_strfreev(proxies);
  return chosen;
}

}  // namespace

std::string Environment::proxy_for_scheme(const std::string& scheme) const {
  const std::string s = strings::ascii_lower(scheme);
  const std::optional<std::string>* own = nullptr;
  if (s == "http" || s == "ws") own = &http;
  if (s == "https" || s == "wss") own = &https;
  // A variable that is set but empty stops here and gives direct; it does not fall through to
  // all_proxy.
  if (own != nullptr && own->has_value()) return strings::trim(**own);
  return all ? strings::trim(*all) : std::string();
}

std::vector<std::string> no_proxy_entries(const std::string& value) {
  std::vector<std::string> out;
  std::string token;
  auto take = [&out](std::string t) {
    // Only the star goes, so the dot stays: "*.example.com" becomes ".example.com".
    if (t.rfind("*.", 0) == 0) t.erase(0, 1);
    if (t.empty() || t == "*") return;
    // Brackets must enclose the whole entry: "[::1]" gives "::1", while "[::1]:80" is dropped.
    // Without brackets, exactly one colon marks a port, since a bare IPv6 address has at least
    // two.
    if (t.front() == '[') {
      const auto close = t.find(']');
      if (close == std::string::npos || close + 1 != t.size()) return;  // a port, or no address
      t = t.substr(1, close - 1);
    } else if (std::count(t.begin(), t.end(), ':') == 1) {
      return;  // host:port
    }
    while (!t.empty() && t.back() == '.') t.pop_back();
    if (t.empty() || t == ".") return;
    out.push_back(strings::ascii_lower(t));
  };
  for (char c : value) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      // Neighbouring separators, as in "a, b", produce empty tokens, which `take` discards. The
      // clear afterwards gives the moved-from string a known state.
      take(std::move(token));
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  // The last entry has no separator after it, so it is taken here.
  take(std::move(token));
  return out;
}

std::optional<Environment> from_environment(const Lookup& lookup) {
  const Lookup get = lookup ? lookup : Lookup([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
  Environment env;
  env.http = first_set(get, {"http_proxy"});
  env.https = first_set(get, {"https_proxy", "HTTPS_PROXY"});
  env.all = first_set(get, {"all_proxy", "ALL_PROXY"});
  // Empty values cannot make the environment rule, but they stay in `env`: with http_proxy empty
  // and all_proxy set, http goes direct and other schemes use all_proxy.
  auto set = [](const std::optional<std::string>& v) { return v && !strings::trim(*v).empty(); };
  if (!set(env.http) && !set(env.https) && !set(env.all)) return std::nullopt;
  const std::string no_proxy = strings::trim(first_set(get, {"no_proxy", "NO_PROXY"}).value_or(""));
  env.nothing_proxied = no_proxy == "*";
  if (!env.nothing_proxied) env.no_proxy = no_proxy_entries(no_proxy);
  return env;
}

Route route_for(const std::string& url, const Lookup& lookup) {
  if (auto env = from_environment(lookup)) {
    if (env->nothing_proxied) return {"", "*"};
    const auto sep = url.find("://");
    // A URL without "://" passes an empty scheme, which matches neither variable and so gets
    // all_proxy.
    return {env->proxy_for_scheme(sep == std::string::npos ? std::string() : url.substr(0, sep)), join(env->no_proxy)};
  }
  return {desktop_proxy(url), ""};
}

ResolverSettings resolver_settings(const Environment& env) {
  ResolverSettings out;
  if (env.nothing_proxied) {
    out.nothing_proxied = true;
    return out;
  }
  auto uri = [](const std::string& value) {
    return strings::trim(value).empty() ? std::string("direct://") : resolver_uri(value);
  };
  if (env.all && !strings::trim(*env.all).empty()) out.default_proxy = resolver_uri(*env.all);
  if (env.http) {
    out.schemes.emplace_back("http", uri(*env.http));
    out.schemes.emplace_back("ws", uri(*env.http));
  }
  if (env.https) {
    out.schemes.emplace_back("https", uri(*env.https));
    out.schemes.emplace_back("wss", uri(*env.https));
  }
  out.ignore_hosts = env.no_proxy;
  return out;
}

std::string redacted(const std::string& proxy_url) {
  const auto sep = proxy_url.find("://");
  const std::size_t start = sep == std::string::npos ? 0 : sep + 3;
  const auto end = proxy_url.find_first_of("/?#", start);
  const auto at = proxy_url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return proxy_url;
  return proxy_url.substr(0, start) + proxy_url.substr(at + 1);
}

}  // namespace tessel::proxy
