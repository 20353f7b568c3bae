/*
 * Turns the arguments after the subcommand into a Parsed value and produces the matching help
 * text. One table ties each Config option to its setter and description, so parsing and help stay
 * in step. parse_options starts from config_from_build() and applies options from left to right,
 * so a repeated option keeps its last value. Names from the caller's list or from
 * adapter_options() are not interpreted here; their values go to extras as text. The first bad
 * option ends parsing with a message in `error` and no result.
 */
#include "cli/options.h"

#include "cli/adapters.h"

#include <algorithm>
#include <charconv>
#include <functional>

namespace tessel::cli {

namespace {

using Setter = std::function<bool(Config&, const std::string&)>;

// The whole text must be a non-negative decimal number, and `out` changes only on success. "1500"
// is accepted; "1500ms" stops at the "m", short of the end, and "" and "-5" are refused too.
bool set_ms(std::chrono::milliseconds& out, const std::string& v) {
  long long n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 0) return false;
  out = std::chrono::milliseconds(n);
  return true;
}

// Built once on first use and returned by reference, so an iterator from one call can be compared
// with end() from another. A setter returns false for a bad value, which makes parse_options
// discard the whole result.
const std::map<std::string, std::pair<Setter, const char*>>& setters() {
  static const std::map<std::string, std::pair<Setter, const char*>> table = {
      {"--service-origin", {[](Config& c, const std::string& v) { c.service_origin = v; return true; }, "service origin"}},
      {"--worker-origin", {[](Config& c, const std::string& v) { c.worker_origin = v; return true; }, "worker origin"}},
      {"--google-client-id", {[](Config& c, const std::string& v) { c.google_client_id = v; return true; }, "Google OAuth client id"}},
      {"--google-auth-endpoint", {[](Config& c, const std::string& v) { c.google_auth_endpoint = v; return true; }, "Google authorization endpoint"}},
      {"--manifest-url", {[](Config& c, const std::string& v) { c.update_manifest_url = v; return true; }, "update manifest URL"}},
      {"--update-pubkey", {[](Config& c, const std::string& v) { c.update_public_key = v; return true; }, "Minisign public key of updates"}},
      {"--extra-connect-src", {[](Config& c, const std::string& v) { c.extra_connect_src = split_list(v, ' '); return true; }, "extra connect-src sources of the page's policy, space-separated"}},
      {"--link-domains", {[](Config& c, const std::string& v) { c.link_domains = split_list(v, ','); return true; }, "allowed link domains besides the service's own, comma-separated"}},
      {"--open-command", {[](Config& c, const std::string& v) { c.open_command = v; return true; }, "command that opens a URL in the browser"}},
      {"--config-dir", {[](Config& c, const std::string& v) { c.config_dir = v; return true; }, "per-application configuration folder"}},
      {"--temp-dir", {[](Config& c, const std::string& v) { c.temp_dir = v; return true; }, "temporary folder"}},
      {"--exe-path", {[](Config& c, const std::string& v) { c.exe_path = v; return true; }, "path of the installed executable"}},
      {"--bundle-id", {[](Config& c, const std::string& v) { c.bundle_id = v; return true; }, "application / bundle identifier"}},
      {"--app-version", {[](Config& c, const std::string& v) { c.version = v; return true; }, "version of the running application"}},
      {"--update-layout", {[](Config& c, const std::string& v) { c.update_layout = v; return v.empty() || v == "macos" || v == "linux"; }, "installed layout for self-update: macos or linux"}},
      {"--relaunch-command", {[](Config& c, const std::string& v) { c.relaunch_command = v; return true; }, "command that relaunches the app after an update"}},
      {"--signin-wait-ms", {[](Config& c, const std::string& v) { return set_ms(c.signin_wait, v); }, "sign-in wait (milliseconds)"}},
      {"--keyring-wait-ms", {[](Config& c, const std::string& v) { return set_ms(c.keyring_answer_wait, v); }, "keyring answer wait (milliseconds)"}},
      {"--signin-listener-ms", {[](Config& c, const std::string& v) { return set_ms(c.signin_listener_limit, v); }, "sign-in listener limit (milliseconds)"}},
  };
  return table;
}

}  // namespace

std::optional<Parsed> parse_options(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& extra, std::string& error) {
  Parsed out{config_from_build(), {}, {}};
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // "-x" and "" count as positional. A bare "--" does not end the options: it is looked up as a
    // name and refused as unknown.
    if (a.size() < 2 || a.rfind("--", 0) != 0 || !out.positional.empty()) {
      // Options come before the positional arguments, so a JSON argument may start with "--".
      out.positional.push_back(a);
      continue;
    }
    std::string name = a, value;
    bool has_value = false;
    // Splits at the first "=" only, so "--open-command=run a=b" keeps "run a=b" as its value.
    // "--temp-dir=" sets an empty value and does not consume the next argument.
    if (auto eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    const auto& adapters = adapter_options();
    const bool is_extra = std::find(extra.begin(), extra.end(), name) != extra.end() ||
                          std::any_of(adapters.begin(), adapters.end(), [&](const auto& o) { return o.first == name; });
    auto it = setters().find(name);
    if (it == setters().end() && !is_extra) {
      error = "unknown option " + name;
      return std::nullopt;
    }
    if (!has_value) {
      if (i + 1 >= argv.size()) {
        error = "option " + name + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken as it is, even if it starts with "--": "--temp-dir --port" sets
      // temp_dir to "--port".
      value = argv[++i];
    }
    // Extras are tested first because `it` may be end() for them; in the other branch the
    // unknown-option check has already ruled that out.
    if (is_extra) {
      out.extras[name] = value;
    } else if (!it->second.first(out.config, value)) {
      error = "bad value for " + name + ": " + value;
      return std::nullopt;
    }
  }
  return out;
}

// Covers the table and the adapter options, but not names a caller passes as `extra`, such as
// --port, which the usage text shows itself.
std::string options_help() {
  std::string s;
  for (const auto& [name, entry] : setters()) s += "  " + name + " VALUE\t" + entry.second + "\n";
  for (const auto& [name, help] : adapter_options()) s += "  " + name + " VALUE\t" + help + "\n";
  return s;
}

}  // namespace tessel::cli
