#pragma once

#include "core/config.h"

#include <mutex>
#include <optional>

namespace tessel::update {

// The installation's lock: held by an installation from its first look at the floor to its
// end, by the recovery of an interrupted installation, and by every write of the installed
// floor. It is a mutex of this process plus an flock(2) on "installation.lock" in the
// configuration folder, so other processes of the same user (a second tessel-cli, an instance
// starting while another installs) are kept out too. Without a usable configuration folder only
// the process mutex is taken. The file lock goes with the process, also when it is killed.
class InstallationLock {
 public:
  // Waits until the lock is free.
  static InstallationLock acquire(const Config& config);
  // Takes the lock only when nobody holds it now.
  static std::optional<InstallationLock> try_acquire(const Config& config);

  InstallationLock(InstallationLock&& other) noexcept;
  InstallationLock& operator=(InstallationLock&&) = delete;
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;
  ~InstallationLock();

 private:
  InstallationLock() = default;
  std::unique_lock<std::recursive_mutex> process_;
  int fd_ = -1;
};

}  // namespace tessel::update
