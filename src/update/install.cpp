#include "update/install.h"

#include "update/log.h"
#include "update/managed.h"
#include "update/texts.h"
#include "update/verify.h"
#include "update/version.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace tessel::update {

namespace fs = std::filesystem;

namespace {

// The parent folder, or none for an empty path, a root, or a single relative name.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  fs::path q = p.parent_path();
  if (q.empty()) return std::nullopt;
  return q;
}

std::string pid_text() { return std::to_string(::getpid()); }

std::string tar_program() {
  // The system's tar when present, else the one on PATH.
  return ::access("/usr/bin/tar", X_OK) == 0 ? "/usr/bin/tar" : "tar";
}

bool stat_is(int dirfd, const std::string& rel, int flags, mode_t type) {
  struct stat st {};
  return ::fstatat(dirfd, rel.c_str(), &st, flags) == 0 && (st.st_mode & S_IFMT) == type;
}

// Removes a folder when it goes out of scope unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path p) : p_(std::move(p)) {}
  ~RemoveOnExit() {
    if (!p_.empty()) (void)remove_tree(p_);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path p_;
};

struct Located {
  fs::path unit;
  fs::path parent;
};

// Steps that read only the executable's path (and, for the portable folder, its marker).
std::variant<Located, std::string> locate(const Config& config, Layout layout) {
  const fs::path& exe = config.exe_path;
  if (exe.empty()) return system_text(ENOENT);
  std::optional<fs::path> unit;
  if (layout == Layout::MacBundle) {
    auto macos = parent_of(exe);
    auto contents = macos ? parent_of(*macos) : std::nullopt;
    unit = contents ? parent_of(*contents) : std::nullopt;
    if (!unit) return std::string(text::kUnitPath);
    if (unit->extension() != ".app") return std::string(text::kNotPortable);
  } else {
    auto bin = parent_of(exe);
    unit = bin ? parent_of(*bin) : std::nullopt;
    if (!unit) return std::string(text::kUnitPath);
    std::error_code ec;
    if (bin->filename() != "bin" || !fs::is_regular_file(*unit / portable_marker(config), ec))
      return std::string(text::kNotPortable);
  }
  if (unit->string().find("AppTranslocation") != std::string::npos) {
    updater_log().warn(text::kLogTranslocated, unit->string());
    return std::string(text::kTranslocated);
  }
  auto parent = parent_of(*unit);
  if (!parent) return std::string(text::kNoParent);
  return Located{*unit, *parent};
}

std::optional<std::string> probe_writable(const fs::path& folder) {
  const fs::path probe = folder / (".ferrovan-writable-" + pid_text());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return system_text(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

// The first top-level entry (by name) of the staging folder that is a new unit of this layout;
// entries that cannot be read are skipped.
std::variant<std::optional<std::string>, std::string> find_new_unit(const Config& config, Layout layout,
                                                                    const fs::path& staging) {
  DIR* d = ::opendir(staging.c_str());
  if (d == nullptr) return system_text(errno);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const std::string exe_name = config.exe_path.filename().string();
  const std::string marker = portable_marker(config);
  std::optional<std::string> found;
  for (const auto& name : names) {
    if (!stat_is(::dirfd(d), name, AT_SYMLINK_NOFOLLOW, S_IFDIR)) continue;
    if (layout == Layout::MacBundle) {
      if (fs::path(name).extension() != ".app") continue;
    } else {
      if (!stat_is(::dirfd(d), name + "/bin/" + exe_name, 0, S_IFREG) ||
          !stat_is(::dirfd(d), name + "/" + marker, 0, S_IFREG))
        continue;
    }
    found = name;
    break;
  }
  ::closedir(d);
  return found;
}

fs::path previous_path(const fs::path& unit, Layout layout) {
  if (layout == Layout::MacBundle) {
    fs::path p = unit;
    return p.replace_extension("app.old");
  }
  return fs::path(unit.string() + ".old");
}

std::vector<std::string> relaunch_argv(const Config& config, Layout layout, const fs::path& unit) {
  if (layout == Layout::MacBundle) {
    const std::string cmd = config.relaunch_command.empty() ? "/usr/bin/open" : config.relaunch_command;
    return {cmd, "-n", unit.string()};
  }
  const fs::path exe = unit / "bin" / config.exe_path.filename();
  if (config.relaunch_command.empty()) return {exe.string()};
  return {config.relaunch_command, exe.string()};
}

}  // namespace

std::string portable_marker(const Config& config) { return config.bundle_id + ".portable"; }

std::variant<Installed, std::string> apply_update(const Config& config, Layout layout, PrivateFile& archive) {
  auto located = locate(config, layout);
  if (auto* e = std::get_if<std::string>(&located)) return *e;
  const auto& [unit, parent] = std::get<Located>(located);

  if (auto e = probe_writable(parent)) {
    updater_log().warn(text::kLogNotWritable, parent.string(), *e);
    return std::string(text::kNotWritable);
  }
  if (auto e = archive.close()) return *e;

  const fs::path staging = parent / (".ferrovan-update-" + pid_text());
  (void)remove_tree(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return ec.message();
  // Whatever happens from here, the staging folder does not outlive this call.
  RemoveOnExit staging_guard(staging);
  updater_log().info(text::kLogUnpacking, staging.string());

  auto ran = run_and_wait({tar_program(), "xzf", archive.path().string(), "-C", staging.string()});
  if (auto* e = std::get_if<std::string>(&ran)) return *e;
  if (std::get<int>(ran) != 0) {
    updater_log().error(text::kLogTarFailed);
    return std::string(text::kTarFailed);
  }

  auto listed = find_new_unit(config, layout, staging);
  if (auto* e = std::get_if<std::string>(&listed)) return *e;
  const auto& name = std::get<std::optional<std::string>>(listed);
  if (!name) return std::string(text::kNoNewUnit);
  const fs::path fresh = staging / *name;

  const fs::path previous = previous_path(unit, layout);
  (void)remove_tree(previous);
  if (::rename(unit.c_str(), previous.c_str()) != 0) {
    const std::string e = system_text(errno);
    updater_log().error(text::kLogMoveFailed, e);
    return text::kMoveFailedHead + e + text::kReinstallTail;
  }
  if (::rename(fresh.c_str(), unit.c_str()) != 0) {
    const std::string e = system_text(errno);
    (void)::rename(previous.c_str(), unit.c_str());
    updater_log().error(text::kLogReplaceFailed, e);
    return text::kReplaceFailedHead + e + text::kReinstallTail;
  }

  updater_log().info(text::kLogReplaced);
  (void)remove_tree(staging);
  archive.remove();
  (void)remove_tree(previous);

  if (auto e = start_detached(relaunch_argv(config, layout, unit))) return *e;
  return Installed{unit};
}

std::variant<Answer, Installed> install_update(const Config& config) {
  // One installation at a time: two would share the working names of this process (probe,
  // staging folder) and could swap the unit away under each other. A second call waits and
  // then finds the floor raised.
  static std::mutex installing;
  std::lock_guard lock(installing);
  const Layout layout = layout_of(config);
  if (!replaces_itself(config, layout)) return Answer::fail(text::kPackageManaged);
  auto fetched = fetch_manifest(config);
  if (auto* e = std::get_if<std::string>(&fetched)) return Answer::fail(*e);
  const auto& manifest = std::get<UpdateManifest>(fetched);
  const auto artifact = platform_artifact(manifest, layout);
  if (!version_gt(manifest.version, update_base(config)) || !artifact) return Answer::ok(nullptr);

  auto downloaded = download_verified(config, artifact->url, artifact->sha256);
  if (auto* e = std::get_if<std::string>(&downloaded)) return Answer::fail(*e);
  auto& package = std::get<DownloadedPackage>(downloaded);
  if (auto e = verify_signature(package.digests.blake2b, artifact->signature, config.update_public_key))
    return Answer::fail(*e);

  // Raised before the swap, so a failed replacement is not offered again on later checks.
  bump_installed_floor(config, manifest.version);
  auto applied = apply_update(config, layout, package.archive);
  if (auto* e = std::get_if<std::string>(&applied)) return Answer::fail(*e);
  return std::get<Installed>(applied);
}

Answer check_update_command(const Context& ctx) { return check_update(ctx.config); }

Answer install_update_command(const Context& ctx) {
  auto result = install_update(ctx.config);
  if (auto* answer = std::get_if<Answer>(&result)) return std::move(*answer);
  // The new version is starting; this one ends without answering. Other threads (the GTK
  // loop, other commands) are still running, so end at once rather than run static
  // destructors under them.
  updater_log().flush();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace tessel::update
