#pragma once

// A URL parser and serializer following the WHATWG URL standard (as browsers parse what is
// typed into an address bar), without a base URL: leading and trailing C0 controls and spaces
// are trimmed, tabs and newlines removed, scheme and host case-folded, hosts percent-decoded
// and converted to their ASCII form (IPv4 in every numeric form, IPv6, international domain
// names through UTS #46), userinfo, path, query and fragment percent-encoded, dot segments
// resolved and default ports dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::url {

struct Url {
  std::string scheme;    // lower-case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // The serialized host: a domain, dotted IPv4, "[...]" IPv6, an opaque host or the empty
  // host. Absent for URLs like "mailto:x" or "foo:/x".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  bool opaque_path = false;
  std::string opaque;                 // the path when opaque_path
  std::vector<std::string> path;      // the segments otherwise
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  std::string hostname() const { return host.value_or(""); }
  std::string pathname() const;
  // The normalized serialization ("href").
  std::string href() const;
};

// Parses `input` (UTF-8). Nothing when it is not a URL.
std::optional<Url> parse(std::string_view input);

// The host parser on its own (`special` selects domain rules over opaque-host rules).
std::optional<std::string> parse_host(std::string_view input, bool special);

// Domain to ASCII: lower-casing for plain ASCII names, UTS #46 (non-transitional) otherwise.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Percent-decoding of "%XX" escapes only (a "+" stays a "+", a stray "%" stays as it is).
std::string percent_decode(std::string_view text);


}  // namespace tessel::url
