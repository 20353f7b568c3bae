// The installed floor: the last version this updater installed, in the file
// "installed_version_floor" of the configuration folder.
//
// The file is never rewritten in place: a new content goes to a temporary file beside it, is
// flushed, and renamed over it, so a reader sees the old content or the new one, never an
// empty or half-written file. Every write happens under the installation's lock, and the read
// path writes (the running version, when there is no floor yet) only when it can take that lock
// at once and the file is still empty then: a check running beside an installation can
// neither tear the floor nor put the running version back over a raised one.
#include "update/files.h"
#include "update/lock.h"
#include "update/log.h"
#include "update/manifest.h"
#include "update/texts.h"
#include "update/version.h"

#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tessel::update {

namespace {

constexpr char kFloorFile[] = "installed_version_floor";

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

// The floor as stored, trimmed; none when the file is missing, unreadable or blank.
std::optional<std::string> stored_floor(const std::filesystem::path& file) {
  auto content = read_whole(file);
  if (!content) return std::nullopt;
  const std::string_view trimmed = trim(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Writes `content` as the whole file by temporary file, fsync and rename; the system's text on
// failure (the old content then stays).
std::optional<std::string> replace_whole(const std::filesystem::path& path, const std::string& content) {
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return system_text(errno);
  int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (std::size_t done = 0; err == 0 && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return system_text(err);
  }
  (void)sync_folder(path.parent_path());
  return std::nullopt;
}

}  // namespace

std::variant<std::filesystem::path, std::string> installed_floor_path(const Config& config) {
  if (config.config_dir.empty()) return std::string("no configuration folder");
  std::error_code ec;
  std::filesystem::create_directories(config.config_dir, ec);
  if (ec) return ec.message();
  return config.config_dir / kFloorFile;
}

namespace {

// The floor file, or nothing (logged) when its folder cannot be had.
std::optional<std::filesystem::path> floor_file(const Config& config) {
  auto path = installed_floor_path(config);
  if (auto* e = std::get_if<std::string>(&path)) {
    floor_log().warn(text::kLogFloorPath, *e);
    return std::nullopt;
  }
  return std::get<std::filesystem::path>(path);
}

}  // namespace

std::string installed_floor(const Config& config, const std::string& current, const InstallationLock&) {
  const auto file = floor_file(config);
  if (!file) return current;
  if (auto floor = stored_floor(*file)) return *floor;
  if (auto e = replace_whole(*file, current)) floor_log().warn(text::kLogFloorWrite, file->string(), *e);
  return current;
}

std::string installed_floor(const Config& config, const std::string& current) {
  const auto file = floor_file(config);
  if (!file) return current;
  if (auto floor = stored_floor(*file)) return *floor;
  // No floor yet: record the running version, unless an installation holds the lock (it is
  // about to write the floor itself); under the lock the file is read again first.
  auto lock = InstallationLock::try_acquire(config);
  return lock ? installed_floor(config, current, *lock) : current;
}

void bump_installed_floor(const Config& config, const std::string& version) {
  const auto file = floor_file(config);
  if (!file) return;
  if (auto e = replace_whole(*file, version)) floor_log().warn(text::kLogFloorWrite, file->string(), *e);
}

}  // namespace tessel::update
