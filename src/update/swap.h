#pragma once

// The swap of an installation and the recovery of an interrupted one.
//
// Beside the installed unit (the macOS bundle X.app, or the Linux portable folder) an
// installation uses two working names, both per process (P is the process id):
//   ".ferrovan-update-P"  the staging folder: the unpacked package, and after the swap the old
//                         unit until it is removed; a file ".ready" in it says that the new
//                         unit it holds is complete and on the disk
//   "<unit>.old" (Linux) / "X.app.old" (macOS)  the previous unit, used only by the two-rename
//                         swap of file systems that cannot exchange two names
#include "core/config.h"
#include "update/lock.h"
#include "update/manifest.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tessel::update {

// The unit that the executable path names, by layout (the third parent of X.app/Contents/MacOS/
// <exe>, the second parent of <unit>/bin/<exe>); none when the path is too short. Nothing on
// the disk is looked at.
// The parent folder, or none for an empty path, a root, or a single relative name.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& p);

std::optional<std::filesystem::path> unit_candidate(const std::filesystem::path& exe, Layout layout);

std::filesystem::path previous_unit_path(const std::filesystem::path& unit, Layout layout);
std::string staging_name(pid_t pid);

// The first top-level entry (by name) of a staging folder that is a new unit of this layout
// (macOS: a folder named *.app; Linux: a folder holding bin/<exe> and the portable marker);
// entries that cannot be read are skipped. The system's text when the folder cannot be read.
std::variant<std::optional<std::string>, std::string> find_staged_unit(const Config& config, Layout layout,
                                                                       const std::filesystem::path& staging);

// Exchanges the two names in one atomic step (Linux renameat2 RENAME_EXCHANGE, macOS renamex_np
// RENAME_SWAP). 0, or the errno of the failure (ENOSYS where the system has no such call).
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);
// True for the errors of a file system or kernel that cannot exchange (then two renames do).
bool exchange_unsupported(int err);

// Puts the new unit `fresh` (inside `staging`) in the place of `unit`:
//   1. flushes the new tree (every file and folder fsync'ed) and marks the staging folder ready;
//   2. exchanges the two names atomically, so the unit's path always holds a complete version;
//      the old unit is then at `fresh`'s name inside the staging folder;
//   3. where the file system cannot exchange: renames unit -> `previous`, `fresh` -> unit, and
//      moves the previous unit back when the second rename fails;
//   4. flushes the parent folder.
// Answers the updater's failure text; on success the caller removes the staging folder.
std::optional<std::string> swap_units(const std::filesystem::path& staging, const std::filesystem::path& fresh,
                                      const std::filesystem::path& unit, const std::filesystem::path& previous);

// What a recovery did, for its callers' logs and tests.
struct Recovery {
  bool restored = false;      // the unit's path was empty and a unit was put back there
  int removed = 0;            // leftovers removed beside the unit
};

// Repairs what an interrupted installation left beside the running unit; run at start and before
// an installation, under the installation's lock (skipped when another process holds it):
//   - a missing unit is restored from a staging folder marked ready (the new version, complete
//     on the disk), else from the previous unit;
//   - once the unit is in place, the previous unit and the staging folders and write probes of
//     processes that no longer run are removed.
// Only the unit's own names are touched; nothing happens unless the executable path lies in a
// unit of the configured layout (a Linux unit must hold its portable marker).
Recovery recover_installation(const Config& config);
// The same for a caller that holds the installation's lock already.
Recovery recover_installation(const Config& config, const InstallationLock& held);

}  // namespace tessel::update
