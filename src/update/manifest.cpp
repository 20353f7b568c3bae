/*
 * Fetches the update manifest, picks the package for the layout in use and tells whether its
 * version is worth offering. fetch_manifest hands the body to parse_manifest, platform_artifact
 * reduces the result to a complete package or none, and check_update weighs the version against
 * update_base; install_update runs the first two steps itself. Manifest failures travel as the
 * string side of a variant. Signatures are only carried here: install_update has them verified
 * after the download.
 */
#include "update/manifest.h"

#include "api/http.h"
#include "core/command_table.h"
#include "update/log.h"
#include "update/managed.h"
#include "update/texts.h"
#include "update/version.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tessel::update {

namespace {

constexpr auto kManifestLimit = std::chrono::seconds(10);

// An optional text key: absent or null is none, a string is taken, anything else is an error.
bool optional_text(const json& obj, const char* key, std::optional<std::string>& out, std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = binding::type_mismatch(*it, "a string") + " for key `" + key + "`";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool read_triple(const json& obj, const char* url, const char* sha, const char* sig,
                 UpdateManifest::Triple& out, std::string& error) {
  // The chain stops at the first key of a wrong type, so `error` names that key; parts read before
  // it stay set in `out`.
  return optional_text(obj, url, out.url, error) && optional_text(obj, sha, out.sha256, error) &&
         optional_text(obj, sig, out.signature, error);
}

std::optional<Artifact> complete(const UpdateManifest::Triple& t) {
  // Only presence counts: an empty string passes as a part here.
  if (!t.url || !t.sha256 || !t.signature) return std::nullopt;
  return Artifact{*t.url, *t.sha256, *t.signature};
}

}  // namespace

Layout build_layout() {
#if defined(__APPLE__)
  return Layout::MacBundle;
#else
  return Layout::LinuxPortable;
#endif
}

Layout layout_of(const Config& config) {
  if (config.update_layout == "macos") return Layout::MacBundle;
  if (config.update_layout == "linux") return Layout::LinuxPortable;
  // An unrecognised setting is treated like an unset one, without an error.
  return build_layout();
}

const char* linux_manifest_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-x86";
#elif defined(__arm__)
  return "linux-arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  return "linux-other";
#endif
}

const char* release_platform(Layout layout) {
  return layout == Layout::MacBundle ? "macos" : linux_manifest_key();
}

std::variant<UpdateManifest, std::string> parse_manifest(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return std::string(e.what());
  }
  if (!doc.is_object()) return binding::type_mismatch(doc, "an update manifest object");
  UpdateManifest m;
  auto v = doc.find("version");
  if (v == doc.end()) return std::string("missing field `version`");
  if (!v->is_string()) return binding::type_mismatch(*v, "a string") + " for key `version`";
  // Any string is accepted as the version; its form first matters in version_gt.
  m.version = v->get<std::string>();
  std::string error;
  if (!read_triple(doc, "url", "sha256", "signature", m.portable, error)) return error;
  if (!read_triple(doc, "mac", "macSha256", "macSignature", m.mac, error)) return error;
  // The processor's own entry is an addition of this client: a malformed one offers nothing
  // to this build (and nothing else changes), instead of failing the whole manifest.
  if (auto l = doc.find(linux_manifest_key()); l != doc.end() && !l->is_null()) {
    UpdateManifest::Triple t;
    std::string ignored;
    // The reset drops parts read before the bad key. The empty triple is still stored, so
    // platform_artifact finds an entry and does not fall back: with "linux-x86_64": 5, an x86_64
    // build gets no package even when url, sha256 and signature are complete. A null entry counts
    // as absent and does fall back.
    if (!l->is_object() || !read_triple(*l, "url", "sha256", "signature", t, ignored)) t = {};
    m.linux_arch = t;
  }
  return m;
}

std::variant<UpdateManifest, std::string> fetch_manifest(const Config& config) {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 instead of a negative number.
  const long long ms = since_epoch.count() < 0 ? 0 : duration_cast<milliseconds>(since_epoch).count();
  const std::string& base = config.update_manifest_url;
  http::Request req;
  // A base that already has a query is extended: "…/m.json?c=1" becomes "…/m.json?c=1&t=<ms>".
  req.url = base + (base.find('?') == std::string::npos ? "?" : "&") + "t=" + std::to_string(ms);
  req.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  req.timeout = duration_cast<milliseconds>(kManifestLimit);
  auto result = http::send(req);
  if (auto* e = std::get_if<http::Error>(&result)) return e->text();
  // The status is not examined: a valid manifest is used whatever it came with.
  return parse_manifest(std::get<http::Response>(result).body);
}

std::optional<Artifact> platform_artifact(const UpdateManifest& manifest, Layout layout) {
  switch (layout) {
    case Layout::MacBundle:
      return complete(manifest.mac);
    case Layout::LinuxPortable:
      // A manifest that names this processor's package decides alone; otherwise the
      // portable package is taken.
      if (manifest.linux_arch) return complete(*manifest.linux_arch);
      return complete(manifest.portable);
  }
  return std::nullopt;
}

std::string update_base(const Config& config) {
  const std::string floor = installed_floor(config, config.version);
  // With 1.4.0 running and a floor of 1.5.0 the base is 1.5.0, so a version already tried is not
  // offered again.
  return version_gt(config.version, floor) ? config.version : floor;
}

Answer check_update(const Config& config) {
  // Nothing is asked of the update host for a copy that does not replace itself.
  if (!replaces_itself(config, layout_of(config))) return Answer::fail(text::kPackageManaged);
  auto fetched = fetch_manifest(config);
  if (auto* e = std::get_if<std::string>(&fetched)) return Answer::fail(*e);
  const auto& manifest = std::get<UpdateManifest>(fetched);
  // This can write the floor file on a first check, but it only tries the lock, so a check does
  // not wait for a running installation.
  const std::string base = update_base(config);
  // The comparison is strict: a manifest version equal to the base answers null, as does a newer
  // one without a complete package.
  if (version_gt(manifest.version, base) && platform_artifact(manifest, layout_of(config)))
    return Answer::ok(manifest.version);
  return Answer::ok(nullptr);
}

}  // namespace tessel::update
