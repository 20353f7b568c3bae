#include "core/config.h"

#include "config/build_settings.h"

#include <cstdlib>
#include <system_error>

namespace tessel {

namespace {

bool is_origin(const std::string& s, std::initializer_list<const char*> schemes) {
  for (const char* scheme : schemes) {
    const std::string prefix = std::string(scheme) + "://";
    if (s.rfind(prefix, 0) != 0) continue;
    const std::string rest = s.substr(prefix.size());
    if (rest.empty()) return false;
    return rest.find_first_of("/?#@ ") == std::string::npos;
  }
  return false;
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
  if (!is_origin(service_origin, {"https", "http"}))
    return "service origin is not an origin: " + service_origin;
  if (!is_origin(worker_origin, {"wss", "ws"}))
    return "worker origin is not a WebSocket origin: " + worker_origin;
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
  return c;
}

}  // namespace tessel
