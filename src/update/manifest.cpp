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
constexpr char kFloorFile[] = "installed_version_floor";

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
  return optional_text(obj, url, out.url, error) && optional_text(obj, sha, out.sha256, error) &&
         optional_text(obj, sig, out.signature, error);
}

std::optional<Artifact> complete(const UpdateManifest::Triple& t) {
  if (!t.url || !t.sha256 || !t.signature) return std::nullopt;
  return Artifact{*t.url, *t.sha256, *t.signature};
}

std::string system_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Writes `content` as the whole file; the system's text on failure.
std::optional<std::string> write_whole(const std::filesystem::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_text(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return system_text(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return system_text(errno);
  return std::nullopt;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // A folder opens on some systems but yields nothing readable.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return s.str();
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
  m.version = v->get<std::string>();
  std::string error;
  if (!read_triple(doc, "url", "sha256", "signature", m.portable, error)) return error;
  if (!read_triple(doc, "mac", "macSha256", "macSignature", m.mac, error)) return error;
  // The processor's own entry is an addition of this client: a malformed one offers nothing
  // to this build (and nothing else changes), instead of failing the whole manifest.
  if (auto l = doc.find(linux_manifest_key()); l != doc.end() && !l->is_null()) {
    UpdateManifest::Triple t;
    std::string ignored;
    if (!l->is_object() || !read_triple(*l, "url", "sha256", "signature", t, ignored)) t = {};
    m.linux_arch = t;
  }
  return m;
}

std::variant<UpdateManifest, std::string> fetch_manifest(const Config& config) {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const long long ms = since_epoch.count() < 0 ? 0 : duration_cast<milliseconds>(since_epoch).count();
  const std::string& base = config.update_manifest_url;
  http::Request req;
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

std::variant<std::filesystem::path, std::string> installed_floor_path(const Config& config) {
  if (config.config_dir.empty()) return std::string("no configuration folder");
  std::error_code ec;
  std::filesystem::create_directories(config.config_dir, ec);
  if (ec) return ec.message();
  return config.config_dir / kFloorFile;
}

std::string installed_floor(const Config& config, const std::string& current) {
  auto path = installed_floor_path(config);
  if (auto* e = std::get_if<std::string>(&path)) {
    floor_log().warn(text::kLogFloorPath, *e);
    return current;
  }
  const auto& file = std::get<std::filesystem::path>(path);
  if (auto content = read_whole(file)) {
    const std::string_view trimmed = trim(*content);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (auto e = write_whole(file, current)) floor_log().warn(text::kLogFloorWrite, file.string(), *e);
  return current;
}

void bump_installed_floor(const Config& config, const std::string& version) {
  auto path = installed_floor_path(config);
  if (auto* e = std::get_if<std::string>(&path)) {
    floor_log().warn(text::kLogFloorPath, *e);
    return;
  }
  const auto& file = std::get<std::filesystem::path>(path);
  if (auto e = write_whole(file, version)) floor_log().warn(text::kLogFloorWrite, file.string(), *e);
}

std::string update_base(const Config& config) {
  const std::string floor = installed_floor(config, config.version);
  return version_gt(config.version, floor) ? config.version : floor;
}

Answer check_update(const Config& config) {
  // Nothing is asked of the update host for a copy that does not replace itself.
  if (!replaces_itself(config, layout_of(config))) return Answer::fail(text::kPackageManaged);
  auto fetched = fetch_manifest(config);
  if (auto* e = std::get_if<std::string>(&fetched)) return Answer::fail(*e);
  const auto& manifest = std::get<UpdateManifest>(fetched);
  const std::string base = update_base(config);
  if (version_gt(manifest.version, base) && platform_artifact(manifest, layout_of(config)))
    return Answer::ok(manifest.version);
  return Answer::ok(nullptr);
}

}  // namespace tessel::update
