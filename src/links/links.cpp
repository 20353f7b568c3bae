/*
 * Decides whether an address may go to the user's browser and hands it over. open_external builds
 * the allowed list from the configuration, parses and checks the text, and on a refusal tries the
 * loopback exception before answering with the first refusal's text. Both routes yield the href of
 * the parsed URL, so the string opened is the one that was checked. The only shared state is the
 * suffix list, loaded on first use and kept for the life of the process.
 */
#include "links/links.h"

#include "links/url.h"
#include "platform/open_url.h"

#include <libpsl.h>

#include <algorithm>

namespace tessel::links {

namespace {

// The host must not be empty, because front() is read first; the callers make sure of that.
bool is_ip_address(const std::string& host) {
  // A serialized IPv6 address is bracketed; a serialized IPv4 address is digits and dots (a
  // domain never ends in a numeric label, the parser reads such a host as IPv4).
  return host.front() == '[' ||
         std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool is_loopback_name(const std::string& host) {
  constexpr std::string_view kName = "localhost";
  return host == kName || (host.size() > kName.size() && host.ends_with(kName) &&
                           host[host.size() - kName.size() - 1] == '.');
}

// A loopback address: a name under "localhost", 127.0.0.0/8 or [::1].
bool is_loopback_host(const std::string& host) {
  // The address test keeps a domain such as "127.example.com" from counting as loopback.
  return is_loopback_name(host) || host == "[::1]" || (host.starts_with("127.") && is_ip_address(host));
}

// The newest list on the system (Debian's publicsuffix package), else the one built into libpsl.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace

std::optional<std::string> service_link_domain(std::string_view service_origin) {
  const auto u = url::parse(service_origin);
  if (!u || !u->host || u->host->empty()) return std::nullopt;
  const std::string& host = *u->host;
  if (is_ip_address(host) || is_loopback_name(host)) return std::nullopt;
  const psl_ctx_t* list = suffix_list();
  if (list == nullptr) return std::nullopt;
  const char* domain = psl_registrable_domain(list, host.c_str());
  if (domain == nullptr) return std::nullopt;
  // libpsl returns a pointer into the host string, which dies with `u`, so the result is copied.
  return std::string(domain);
}

std::vector<std::string> allowed_domains(const Config& config) {
  std::vector<std::string> out;
  if (auto own = service_link_domain(config.service_origin)) out.push_back(std::move(*own));
  out.insert(out.end(), config.link_domains.begin(), config.link_domains.end());
  return out;
}

bool allowed_external_host(std::string_view host, const std::vector<std::string>& domains) {
  for (const auto& d : domains) {
    // An empty entry would otherwise match any host that ends in a dot.
    if (d.empty()) continue;
    if (host == d) return true;
    // The dot makes the match stop at a label boundary: for "example.com", "a.example.com" has '.'
    // at index 13 - 11 - 1 = 1 and passes, while "notexample.com" has 't' at index 2 and does not.
    if (host.size() > d.size() && host.substr(host.size() - d.size()) == d &&
        host[host.size() - d.size() - 1] == '.')
      return true;
  }
  return false;
}

std::variant<std::string, Refused> validate_external_url(std::string_view text,
                                                        const std::vector<std::string>& domains) {
  const auto u = url::parse(text);
  if (!u) return Refused{kInvalid};
  if (u->scheme != "https") return Refused{kHttpsRequired};
  if (!u->username.empty() || !u->password.empty()) return Refused{kCredentialsForbidden};
  if (!u->host || u->host->empty()) return Refused{kHostMissing};
  if (!allowed_external_host(*u->host, domains)) return Refused{kHostForbidden};
  return u->href();
}

std::optional<std::string> loopback_service_page(std::string_view text, std::string_view service_origin) {
  const auto origin = url::parse(service_origin);
  if (!origin || !origin->host || !is_loopback_host(*origin->host)) return std::nullopt;
  const auto u = url::parse(text);
  if (!u || u->scheme != origin->scheme || u->host != origin->host || u->port != origin->port) return std::nullopt;
  if (!u->username.empty() || !u->password.empty()) return std::nullopt;
  return u->href();
}

Answer open_external(const Context& ctx, const std::string& url) {
  auto checked = validate_external_url(url, allowed_domains(ctx.config));
  if (auto* refused = std::get_if<Refused>(&checked)) {
    auto own = loopback_service_page(url, ctx.config.service_origin);
    // The caller sees why the ordinary checks refused the link, not that the loopback exception
    // failed too.
    if (!own) return Answer::fail(refused->text);
    checked = std::move(*own);
  }
  if (auto err = platform::open_url(ctx.config.open_command, std::get<std::string>(checked)))
    return Answer::fail(*err);
  return Answer::ok(nullptr);
}

}  // namespace tessel::links
