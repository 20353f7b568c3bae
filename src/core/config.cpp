#include "core/config.h"

#include "config/build_settings.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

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
  std::string host = origin.substr(origin.find("://") + 3);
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

std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  return p.is_absolute() ? p : std::filesystem::path{};
}

}  // namespace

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

std::optional<std::string> Config::problem() const {
  if (product_name.empty()) return "product name is empty";
  if (bundle_id.empty()) return "bundle identifier is empty";
  if (auto p = origin_problem("service origin", service_origin, "https", "http")) return p;
  if (auto p = origin_problem("worker origin", worker_origin, "wss", "ws")) return p;
  if (link_domains.empty()) return "no external link domains";
  return std::nullopt;
}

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
  c.config_dir = default_config_dir(c.bundle_id);
  c.temp_dir = default_temp_dir();
  c.exe_path = current_exe_path();
  if (const char* wait = std::getenv(kKeyringWaitVariable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(wait, &end, 10);
    if (end != wait && *end == '\0' && ms > 0) c.keyring_answer_wait = std::chrono::milliseconds(ms);
  }
  return c;
}

}  // namespace tessel
