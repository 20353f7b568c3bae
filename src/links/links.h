#pragma once

// External links: the page asks to open an address in the user's default browser; only HTTPS
// addresses without credentials on the configured sites are opened, and always in the
// parser's normalized form, never as the page wrote them.
#include "core/answer.h"
#include "core/context.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessel::links {

// The command's failure texts.
inline constexpr const char kInvalid[] = "external_url_invalid";
inline constexpr const char kHttpsRequired[] = "external_url_https_required";
inline constexpr const char kCredentialsForbidden[] = "external_url_credentials_forbidden";
inline constexpr const char kHostMissing[] = "external_url_host_missing";
inline constexpr const char kHostForbidden[] = "external_url_host_forbidden";

// The registrable domain of the service origin's host by the Public Suffix List (libpsl), the
// first entry of the allowed list: "app.example.co.kr" gives "example.co.kr". None for an origin
// that is not a URL with a host, an IP address, a loopback name ("localhost", "*.localhost"), or
// a host that is itself a public suffix (such an entry would admit every site under it).
std::optional<std::string> service_link_domain(std::string_view service_origin);

// The allowed list: the service's own domain (when it has one), then the configured domains.
std::vector<std::string> allowed_domains(const Config& config);

// True when `host` equals one of `domains` or ends with "." + one of them.
bool allowed_external_host(std::string_view host, const std::vector<std::string>& domains);

struct Refused {
  std::string text;
};
// The normalized URL to open, or the failure text of the first check that fails.
std::variant<std::string, Refused> validate_external_url(std::string_view text,
                                                        const std::vector<std::string>& domains);

// A loopback service origin (only a demo or test build has one: the configuration admits http
// on loopback only) has no domain on the list, so its own web pages (sign-up, a forgotten
// password, the download page) would be refused. The normalized URL when `text` is on exactly
// that origin (same scheme, host and port) without credentials; nothing otherwise, and always
// nothing for a service origin that is not a loopback address.
std::optional<std::string> loopback_service_page(std::string_view text, std::string_view service_origin);

// Command `open_external`: null once the browser has started, else one failure text. A link the
// checks refuse still opens when it is a page of a loopback service (loopback_service_page).
Answer open_external(const Context& ctx, const std::string& url);

}  // namespace tessel::links
