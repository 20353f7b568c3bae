#include "update/swap.h"

#include "update/files.h"
#include "update/install.h"
#include "update/log.h"
#include "update/texts.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tessel::update {

namespace fs = std::filesystem;

namespace {

constexpr char kStagingPrefix[] = ".ferrovan-update-";
constexpr char kProbePrefix[] = ".ferrovan-writable-";
constexpr char kReady[] = ".ready";

bool stat_is(int dirfd, const std::string& rel, int flags, mode_t type) {
  struct stat st {};
  return ::fstatat(dirfd, rel.c_str(), &st, flags) == 0 && (st.st_mode & S_IFMT) == type;
}

bool path_is(const fs::path& p, int flags, mode_t type) { return stat_is(AT_FDCWD, p.string(), flags, type); }

// A complete unit of this layout at `path` (not a symbolic link).
bool complete_unit(const Config& config, Layout layout, const fs::path& path) {
  if (!path_is(path, AT_SYMLINK_NOFOLLOW, S_IFDIR)) return false;
  const fs::path exe_name = config.exe_path.filename();
  if (layout == Layout::MacBundle) return path_is(path / "Contents/MacOS" / exe_name, 0, S_IFREG);
  return path_is(path / "bin" / exe_name, 0, S_IFREG) && path_is(path / portable_marker(config), 0, S_IFREG);
}

// Creates the ready mark in the staging folder and puts it and the folder on the disk.
std::optional<std::string> mark_ready(const fs::path& staging) {
  const fs::path mark = staging / kReady;
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return system_text(errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return system_text(err);
  return sync_folder(staging);
}

// The process id in a working name with this prefix, when the rest is all digits.
std::optional<pid_t> pid_in(const std::string& name, const char* prefix) {
  const std::string_view p(prefix);
  if (name.size() <= p.size() || name.compare(0, p.size(), p) != 0 || name.size() - p.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (std::size_t i = p.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// A working name left by a process that no longer runs. This process's own names are stale
// too: the caller holds the installation's lock, so no installation of ours is running.
bool left_by_ended_process(pid_t pid) {
  if (pid <= 0) return false;
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

struct Leftover {
  fs::path path;
  bool staging;
};

// The staging folders and write probes beside the unit that ended processes left, owned by this
// user; sorted by name.
std::vector<Leftover> leftovers(const fs::path& parent) {
  std::vector<Leftover> out;
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const auto staging = pid_in(name, kStagingPrefix);
    const auto probe = staging ? std::nullopt : pid_in(name, kProbePrefix);
    if (!staging && !probe) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    if (staging ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    if (!left_by_ended_process(staging ? *staging : *probe)) continue;
    out.push_back({parent / name, staging.has_value()});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Leftover& a, const Leftover& b) { return a.path < b.path; });
  return out;
}

}  // namespace

std::optional<fs::path> parent_folder(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  fs::path q = p.parent_path();
  if (q.empty()) return std::nullopt;
  return q;
}

std::optional<fs::path> unit_candidate(const fs::path& exe, Layout layout) {
  if (layout == Layout::MacBundle) {
    auto macos = parent_folder(exe);
    auto contents = macos ? parent_folder(*macos) : std::nullopt;
    return contents ? parent_folder(*contents) : std::nullopt;
  }
  auto bin = parent_folder(exe);
  return bin ? parent_folder(*bin) : std::nullopt;
}

fs::path previous_unit_path(const fs::path& unit, Layout layout) {
  if (layout == Layout::MacBundle) {
    fs::path p = unit;
    return p.replace_extension("app.old");
  }
  return fs::path(unit.string() + ".old");
}

std::string staging_name(pid_t pid) { return kStagingPrefix + std::to_string(pid); }

std::variant<std::optional<std::string>, std::string> find_staged_unit(const Config& config, Layout layout,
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

int exchange_paths(const fs::path& a, const fs::path& b) {
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
#elif defined(__APPLE__)
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return 0;
  return errno;
#else
  (void)a;
  (void)b;
  return ENOSYS;
#endif
}

bool exchange_unsupported(int err) {
#if defined(__APPLE__)
  if (err == ENOTSUP) return true;  // HFS+ and other volumes without swap
#endif
  return err == EINVAL || err == ENOSYS;
}

std::optional<std::string> swap_units(const fs::path& staging, const fs::path& fresh, const fs::path& unit,
                                      const fs::path& previous) {
  // Durable before visible: after a power cut the unit's path never names a tree whose files
  // were not yet written out.
  if (auto e = flush_tree(fresh)) {
    updater_log().error(text::kLogFlushFailed, *e);
    return e;
  }
  if (auto e = mark_ready(staging)) {
    updater_log().error(text::kLogFlushFailed, *e);
    return e;
  }
  const fs::path parent = unit.parent_path();
  const int err = exchange_paths(fresh, unit);
  if (err == 0) {
    // The old unit now lies at the staging name; it no longer counts as a ready new unit.
    ::unlink((staging / kReady).c_str());
  } else if (!exchange_unsupported(err)) {
    const std::string e = system_text(err);
    updater_log().error(text::kLogExchangeFailed, e);
    return text::kReplaceFailedHead + e + text::kReinstallTail;
  } else {
    // No exchange here: two renames, with a moment in which the unit's path is empty. An
    // interruption there is repaired by recover_installation.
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
  }
  // The new names on the disk; the swap itself has happened, so a failure here is only logged.
  if (auto e = sync_folder(parent)) updater_log().warn(text::kLogFlushFailed, *e);
  return std::nullopt;
}

Recovery recover_installation(const Config& config) {
  auto lock = InstallationLock::try_acquire(config);
  if (!lock) return {};  // an installation is running; it recovers before it swaps
  return recover_installation(config, *lock);
}

Recovery recover_installation(const Config& config, const InstallationLock&) {
  Recovery done;
  const Layout layout = layout_of(config);
  const auto unit = unit_candidate(config.exe_path, layout);
  if (!unit) return done;
  const auto parent = parent_folder(*unit);
  if (!parent) return done;
  if (layout == Layout::MacBundle ? unit->extension() != ".app" : config.exe_path.parent_path().filename() != "bin")
    return done;
  const fs::path previous = previous_unit_path(*unit, layout);
  const auto left = leftovers(*parent);

  struct stat st {};
  if (::lstat(unit->c_str(), &st) != 0 && errno == ENOENT) {
    // Interrupted between the two renames: finish with the new unit when it was complete on the
    // disk, else go back to the previous one.
    std::optional<fs::path> source;
    for (const auto& l : left) {
      if (!l.staging || !path_is(l.path / kReady, AT_SYMLINK_NOFOLLOW, S_IFREG)) continue;
      auto found = find_staged_unit(config, layout, l.path);
      if (auto* name = std::get_if<std::optional<std::string>>(&found); name && *name) {
        source = l.path / **name;
        break;
      }
    }
    if (!source && complete_unit(config, layout, previous)) source = previous;
    if (!source) return done;
    if (::rename(source->c_str(), unit->c_str()) != 0) {
      updater_log().error(text::kLogRestoreFailed, unit->string(), system_text(errno));
      return done;
    }
    (void)sync_folder(*parent);
    done.restored = true;
    updater_log().info(text::kLogRestored, unit->string(), source->string());
  }

  // Leftovers go only while the unit is what the executable path names.
  if (!complete_unit(config, layout, *unit)) return done;
  if (::lstat(previous.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    if (!remove_tree(previous)) ++done.removed;
  }
  for (const auto& l : left) {
    if (!remove_tree(l.path)) ++done.removed;
  }
  if (done.removed > 0) updater_log().info(text::kLogLeftoversRemoved, done.removed, parent->string());
  return done;
}

}  // namespace tessel::update
