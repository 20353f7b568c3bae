#include "update/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tessel::update {

namespace {

// Recursive, so that a check made inside an installation (its floor look-up) may try it
// without undefined behaviour; it then fails on the lock file, which the installation holds
// through another open file description.
std::recursive_mutex& process_mutex() {
  static std::recursive_mutex mu;
  return mu;
}

// The lock file, opened (and created) in the configuration folder; -1 when there is none.
int open_lock_file(const Config& config) {
  if (config.config_dir.empty()) return -1;
  std::error_code ec;
  std::filesystem::create_directories(config.config_dir, ec);
  const auto path = config.config_dir / "installation.lock";
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool lock_file(int fd, bool wait) {
  if (fd < 0) return true;
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

InstallationLock InstallationLock::acquire(const Config& config) {
  InstallationLock l;
  l.process_ = std::unique_lock(process_mutex());
  l.fd_ = open_lock_file(config);
  // A lock file that cannot be locked (a file system without flock) leaves the process mutex.
  if (!lock_file(l.fd_, true) && l.fd_ >= 0) {
    ::close(l.fd_);
    l.fd_ = -1;
  }
  return l;
}

std::optional<InstallationLock> InstallationLock::try_acquire(const Config& config) {
  InstallationLock l;
  l.process_ = std::unique_lock(process_mutex(), std::try_to_lock);
  if (!l.process_.owns_lock()) return std::nullopt;
  l.fd_ = open_lock_file(config);
  if (l.fd_ >= 0 && !lock_file(l.fd_, false)) {
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(l.fd_);
    l.fd_ = -1;
    if (held_elsewhere) return std::nullopt;
  }
  return l;
}

InstallationLock::InstallationLock(InstallationLock&& other) noexcept
    : process_(std::move(other.process_)), fd_(other.fd_) {
  other.fd_ = -1;
}

InstallationLock::~InstallationLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the flock
}

}  // namespace tessel::update
