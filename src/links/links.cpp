#include "links/links.h"

#include "links/url.h"
#include "platform/open_url.h"

namespace tessel::links {

bool allowed_external_host(std::string_view host, const std::vector<std::string>& domains) {
  for (const auto& d : domains) {
    if (d.empty()) continue;
    if (host == d) return true;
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

Answer open_external(const Context& ctx, const std::string& url) {
  auto checked = validate_external_url(url, ctx.config.link_domains);
  if (auto* refused = std::get_if<Refused>(&checked)) return Answer::fail(refused->text);
  if (auto err = platform::open_url(ctx.config.open_command, std::get<std::string>(checked)))
    return Answer::fail(*err);
  return Answer::ok(nullptr);
}

}  // namespace tessel::links
