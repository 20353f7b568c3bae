#include "core/config.h"

#include "config/build_settings.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace tessel {

namespace {

// The scheme of `s` when it is an origin (scheme://host[:port], nothing more) of one of
// `schemes`, else empty.
std::string origin_scheme(const std::string& s, std::initializer_list<const char*> schemes) {
  for (const char* scheme : schemes) {
    const std::string prefix = std::string(scheme) + "://";
    if (s.rfind(prefix, 0) != 0) continue;
    const std::string rest = s.substr(prefix.size());
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos) return {};
    return scheme;
  }
  return {};
}

// True when the origin's host is a loopback address or name: 127.0.0.0/8, [::1], localhost
// and its subdomains (case-insensitive).
bool is_loopback_origin(const std::string& origin) {
  // The origin must contain "://"; origin_problem and port_move both establish that before
  // calling.
  std::string host = origin.substr(origin.find("://") + 3);
  // "[::1]" is five characters long, so the host must end there or go on with a port's ':'.
  if (host.rfind("[", 0) == 0) return host.rfind("[::1]", 0) == 0 && (host.size() == 5 || host[5] == ':');
  host = host.substr(0, host.find(':'));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) return true;
  int parts = 0, digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0 && host.rfind("127.", 0) == 0;
}

// Empty when `origin` is usable as a `secure`/`plain` origin: the secure scheme anywhere, the
// plain one only on loopback (demo and test builds talk to local peers), else what is wrong.
std::optional<std::string> origin_problem(const char* what, const std::string& origin, const char* secure,
                                          const char* plain) {
  const std::string scheme = origin_scheme(origin, {secure, plain});
  if (scheme.empty()) return std::string(what) + " is not a " + secure + ": origin: " + origin;
  if (scheme == plain && !is_loopback_origin(origin))
    return std::string(what) + " must use " + secure + ": (" + plain + ": is for loopback peers only): " + origin;
  return std::nullopt;
}

// Unset, empty and relative values all give an empty path, so callers need a single test before
// falling back.
std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  return p.is_absolute() ? p : std::filesystem::path{};
}

}  // namespace

// Empty pieces are dropped, so "a,,b," gives "a" and "b". Nothing is trimmed: a space after a
// comma stays in its piece.
std::vector<std::string> split_list(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

namespace {

// The port in `text` (decimal, 1-65535, nothing else), or 0.
int port_number(const std::string& text) {
  // Five digits keep n at 99999 or less, so the sum cannot overflow before the range check. A text
  // of "0" gives 0 too, and so counts as no port.
  if (text.empty() || text.size() > 5) return 0;
  int n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    n = n * 10 + (ch - '0');
  }
  return n <= 65535 ? n : 0;
}

using Move = std::pair<std::string, std::string>;  // host:port as built, host:port moved

// Replaces in one pass each host and port of `moves` that stands whole in `s` (after "//" or at
// the start, before the end, a path, query, fragment or space), so that a moved value is never
// moved again.
void move_authorities(std::string& s, const std::vector<Move>& moves) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const Move* hit = nullptr;
    const bool starts = i == 0 || (i >= 2 && s.compare(i - 2, 2, "//") == 0);
    for (const Move& m : moves) {
      const std::size_t end = i + m.first.size();
      // The character after the match must end the authority, otherwise "localhost:80" would also
      // match the start of "localhost:8080".
      if (starts && s.compare(i, m.first.size(), m.first) == 0 &&
          (end >= s.size() || std::string_view("/?# ").find(s[end]) != std::string_view::npos)) {
        hit = &m;
        break;
      }
    }
    if (hit != nullptr) {
      out += hit->second;
      i += hit->first.size();
    } else {
      out += s[i++];
    }
  }
  s = std::move(out);
}

// The move of `origin`'s host and port to `port` (null or empty: none) into `moves`; empty, or
// what is wrong.
std::string port_move(std::vector<Move>& moves, const char* variable, const std::string& origin, const char* port) {
  if (port == nullptr || *port == '\0') return {};
  const int n = port_number(port);
  if (n == 0) return std::string(variable) + " is not a port: " + port;
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos || !is_loopback_origin(origin))
    return std::string(variable) + " moves only a loopback origin, not " + origin;
  const std::string authority = origin.substr(scheme_end + 3);
  const std::size_t colon = authority.rfind(':');
  // A last colon with a ']' after it belongs to an IPv6 address: "[::1]" has no port, while
  // "[::1]:80" is cut before ":80".
  const bool has_port = colon != std::string::npos && authority.find(']', colon) == std::string::npos;
  moves.emplace_back(authority, (has_port ? authority.substr(0, colon) : authority) + ":" + std::to_string(n));
  return {};
}

}  // namespace

void apply_port_overrides(Config& c, const char* service_port, const char* worker_port) {
  std::vector<Move> moves;
  std::string problem = port_move(moves, "TESSEL_SERVICE_PORT", c.service_origin, service_port);
  if (problem.empty()) problem = port_move(moves, "TESSEL_WORKER_PORT", c.worker_origin, worker_port);
  // Both moves are worked out before any setting is touched, so a bad worker port also leaves the
  // service origin unmoved.
  if (!problem.empty()) {
    c.override_problem = problem;
    return;
  }
  if (moves.empty()) return;
  for (std::string* s : {&c.service_origin, &c.worker_origin, &c.google_auth_endpoint, &c.update_manifest_url})
    move_authorities(*s, moves);
  for (std::string& s : c.extra_connect_src) move_authorities(s, moves);
}

std::optional<std::string> Config::problem() const {
  if (!override_problem.empty()) return override_problem;
  if (product_name.empty()) return "product name is empty";
  if (bundle_id.empty()) return "bundle identifier is empty";
  if (auto p = origin_problem("service origin", service_origin, "https", "http")) return p;
  if (auto p = origin_problem("worker origin", worker_origin, "wss", "ws")) return p;
  if (link_domains.empty()) return "no external link domains";
  return std::nullopt;
}

// Without a usable XDG_CONFIG_HOME or HOME the result is empty, rather than a folder relative to
// the working directory.
std::filesystem::path default_config_dir(const std::string& bundle_id) {
  std::filesystem::path base = env_path("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::filesystem::path home = env_path("HOME");
    if (home.empty()) return {};
    base = home / ".config";
  }
  return base / bundle_id;
}

std::filesystem::path default_temp_dir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : p;
}

std::filesystem::path current_exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : p;
}

Config config_from_build() {
  Config c;
  c.product_name = build::kProductName;
  c.version = build::kVersion;
  c.bundle_id = build::kBundleId;
  c.service_origin = build::kServiceOrigin;
  c.worker_origin = build::kWorkerOrigin;
  c.google_client_id = build::kGoogleClientId;
  c.google_auth_endpoint = build::kGoogleAuthEndpoint;
  c.update_manifest_url = build::kUpdateManifestUrl;
  c.update_public_key = build::kUpdatePublicKey;
  c.link_domains = split_list(build::kLinkDomains, ',');
  c.extra_connect_src = split_list(build::kExtraConnectSrc, ' ');
  c.devtools = build::kDevtools;
  c.web_sandbox = build::kWebSandbox;
  // Needs bundle_id, which names the folder, to be set already.
  c.config_dir = default_config_dir(c.bundle_id);
  c.temp_dir = default_temp_dir();
  c.exe_path = current_exe_path();
  if (build::kPortOverride) apply_port_overrides(c, std::getenv("TESSEL_SERVICE_PORT"), std::getenv("TESSEL_WORKER_PORT"));
  if (const char* wait = std::getenv(kKeyringWaitVariable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(wait, &end, 10);
    // The whole text must be a positive number. "25s" stops at the 's', and "0", a negative or an
    // empty value fails too; the default wait then stays.
    if (end != wait && *end == '\0' && ms > 0) c.keyring_answer_wait = std::chrono::milliseconds(ms);
  }
  return c;
}

}  // namespace tessel
