#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessel {

// Everything a component needs to know about the outside world. The shipped app fills it
// from build settings only; tests and tessel-cli build their own, pointing at loopback peers.
struct Config {
  std::string product_name;
  std::string version;
  std::string bundle_id;

  std::string service_origin;        // e.g. https://api.example.com (no path, no trailing slash)
  std::string worker_origin;         // wss:// (or ws:// on loopback) origin of the worker
  std::string google_client_id;
  std::string google_auth_endpoint;
  std::string update_manifest_url;
  std::string update_public_key;     // Minisign public key, base64 as in a .pub file
  std::vector<std::string> link_domains;  // registrable domains besides the service's own
  std::vector<std::string> extra_connect_src;

  std::string open_command = "xdg-open";  // looked up on PATH unless it contains a slash
  std::filesystem::path config_dir;       // per-application configuration folder
  std::filesystem::path temp_dir;
  std::filesystem::path exe_path;         // path of the running executable
  // Self-update: how the installed application is laid out ("macos": an .app bundle,
  // "linux": a portable folder with bin/; empty: the platform this was built for), and the
  // command that relaunches it after an installation (empty: the layout's own way).
  std::string update_layout;
  std::string relaunch_command;

  bool devtools = false;
  bool web_sandbox = false;

  // A port override from the environment that could not be used (test and demo builds); problem()
  // reports it.
  std::string override_problem;

  // Sign-in waits; shortened only by tests.
  std::chrono::milliseconds signin_wait{std::chrono::seconds(300)};
  std::chrono::milliseconds signin_listener_limit{std::chrono::seconds(310)};

  // How long a keyring call may wait for the keyring service (besides an unlock prompt's own
  // time) before it fails as storage that cannot be reached. The app reads it from
  // TESSEL_KEYRING_WAIT_MS when set (tests shorten it), tessel-cli from --keyring-wait-ms.
  std::chrono::milliseconds keyring_answer_wait{std::chrono::seconds(25)};

  // Empty when the configuration is usable, else what is wrong with it.
  std::optional<std::string> problem() const;
};

// The configuration of the shipped app: build settings plus the platform's folders.
// Throws nothing; check problem() before use.
Config config_from_build();

inline constexpr char kKeyringWaitVariable[] = "TESSEL_KEYRING_WAIT_MS";

// Folders and executable path from the environment (XDG variables, /proc/self/exe).
std::filesystem::path default_config_dir(const std::string& bundle_id);
std::filesystem::path default_temp_dir();
std::filesystem::path current_exe_path();

std::vector<std::string> split_list(const std::string& text, char sep);

// Moves the loopback service origin to `service_port` and the worker origin to `worker_port`
// (each decimal 1-65535; null or empty: unchanged), in every setting that names the same host
// and port (Google's authorize endpoint and the update manifest of a demo service, the extra
// connect-src sources). A value that is no port, or an origin off loopback, leaves the
// configuration as it was and sets override_problem. config_from_build applies TESSEL_SERVICE_PORT
// and TESSEL_WORKER_PORT this way in builds made with TESSEL_PORT_OVERRIDE only.
void apply_port_overrides(Config& c, const char* service_port, const char* worker_port);

}  // namespace tessel
