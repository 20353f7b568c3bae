#include "update/install.h"

#include "update/log.h"
#include "update/managed.h"
#include "update/swap.h"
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

std::string pid_text() { return std::to_string(::getpid()); }

std::string tar_program() {
  // The system's tar when present, else the one on PATH.
  return ::access("/usr/bin/tar", X_OK) == 0 ? "/usr/bin/tar" : "tar";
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
  const std::optional<fs::path> unit = unit_candidate(exe, layout);
  if (!unit) return std::string(text::kUnitPath);
  if (layout == Layout::MacBundle) {
    if (unit->extension() != ".app") return std::string(text::kNotPortable);
  } else {
    std::error_code ec;
    if (exe.parent_path().filename() != "bin" || !fs::is_regular_file(*unit / portable_marker(config), ec))
      return std::string(text::kNotPortable);
  }
  if (unit->string().find("AppTranslocation") != std::string::npos) {
    updater_log().warn(text::kLogTranslocated, unit->string());
    return std::string(text::kTranslocated);
  }
  auto parent = parent_folder(*unit);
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

std::vector<std::string> relaunch_argv(const Config& config, Layout layout, const fs::path& unit) {
  if (layout == Layout::MacBundle) {
    const std::string cmd = config.relaunch_command.empty() ? "/usr/bin/open" : config.relaunch_command;
    return {cmd, "-n", unit.string()};
  }
  const fs::path exe = unit / "bin" / config.exe_path.filename();
  if (config.relaunch_command.empty()) return {exe.string()};
  return {config.relaunch_command, exe.string()};
}

std::mutex progress_mu;
std::optional<InstallProgress> progress;  // guarded by progress_mu

void report(std::string stage, const std::string& version, std::uint64_t received = 0) {
  std::lock_guard lock(progress_mu);
  progress = InstallProgress{std::move(stage), version, received};
}

// Clears the progress when the installation answers (a successful one ends the process and
// leaves "install" for the page's last look).
class ProgressScope {
 public:
  ProgressScope() = default;
  ~ProgressScope() {
    if (keep_) return;
    std::lock_guard lock(progress_mu);
    progress.reset();
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
  void keep() { keep_ = true; }

 private:
  bool keep_ = false;
};

}  // namespace

std::optional<InstallProgress> installation_progress() {
  std::lock_guard lock(progress_mu);
  return progress;
}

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

  const fs::path staging = parent / staging_name(::getpid());
  (void)remove_tree(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return ec.message();
  // Whatever happens from here, the staging folder does not outlive this call (after a swap it
  // holds the old unit).
  RemoveOnExit staging_guard(staging);
  updater_log().info(text::kLogUnpacking, staging.string());

  auto ran = run_and_wait({tar_program(), "xzf", archive.path().string(), "-C", staging.string()});
  if (auto* e = std::get_if<std::string>(&ran)) return *e;
  if (std::get<int>(ran) != 0) {
    updater_log().error(text::kLogTarFailed);
    return std::string(text::kTarFailed);
  }

  auto listed = find_staged_unit(config, layout, staging);
  if (auto* e = std::get_if<std::string>(&listed)) return *e;
  const auto& name = std::get<std::optional<std::string>>(listed);
  if (!name) return std::string(text::kNoNewUnit);

  const fs::path previous = previous_unit_path(unit, layout);
  if (auto e = swap_units(staging, staging / *name, unit, previous)) return *e;

  updater_log().info(text::kLogReplaced);
  (void)remove_tree(staging);
  archive.remove();
  (void)remove_tree(previous);

  if (auto e = start_detached(relaunch_argv(config, layout, unit))) return *e;
  return Installed{unit};
}

std::variant<Answer, Installed> install_update(const Config& config) {
  const Layout layout = layout_of(config);
  if (!replaces_itself(config, layout)) return Answer::fail(text::kPackageManaged);
  // One installation at a time, in this process and among the user's processes: two would
  // share working names (probe, staging folder) and could swap the unit away under each other.
  // A second call waits and then finds the floor raised.
  const InstallationLock lock = InstallationLock::acquire(config);
  // What an interrupted installation left is repaired before anything else.
  (void)recover_installation(config, lock);
  auto fetched = fetch_manifest(config);
  if (auto* e = std::get_if<std::string>(&fetched)) return Answer::fail(*e);
  const auto& manifest = std::get<UpdateManifest>(fetched);
  const auto artifact = platform_artifact(manifest, layout);
  const std::string floor = installed_floor(config, config.version, lock);
  const std::string& base = version_gt(config.version, floor) ? config.version : floor;
  if (!version_gt(manifest.version, base) || !artifact) return Answer::ok(nullptr);

  ProgressScope scope;
  const std::string& offered = manifest.version;
  report("download", offered);
  auto downloaded = download_verified(config, artifact->url, artifact->sha256,
                                      [&offered](std::uint64_t received) { report("download", offered, received); });
  if (auto* e = std::get_if<std::string>(&downloaded)) return Answer::fail(*e);
  auto& package = std::get<DownloadedPackage>(downloaded);
  report("verify", offered, package.size);
  // The signature must vouch for the version the manifest offers: the manifest itself is
  // unsigned, and an older signed package offered as newer would roll this copy back and raise
  // the floor past every real release.
  auto verified = verify_release(package.digests.blake2b, artifact->signature, config.update_public_key,
                                 manifest.version, release_platform(layout));
  if (auto* e = std::get_if<std::string>(&verified)) return Answer::fail(*e);

  // Raised to the signed version before the swap, so a failed replacement is not offered again
  // on later checks.
  const std::string& signed_version = std::get<SignedRelease>(verified).version;
  bump_installed_floor(config, signed_version);
  report("install", signed_version, package.size);
  auto applied = apply_update(config, layout, package.archive);
  if (auto* e = std::get_if<std::string>(&applied)) return Answer::fail(*e);
  scope.keep();
  return std::get<Installed>(applied);
}

Answer check_update_command(const Context& ctx) { return check_update(ctx.config); }

Answer update_progress_command(const Context&) {
  const auto p = installation_progress();
  if (!p) return Answer::ok(nullptr);
  return Answer::ok(json{{"stage", p->stage}, {"version", p->version}, {"received", p->received}});
}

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
