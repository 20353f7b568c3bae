#pragma once

#include "core/answer.h"
#include "core/context.h"
#include "update/files.h"
#include "update/manifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tessel::update {

// The new version is in place and its relaunch has been started; the process should end.
struct Installed {
  std::filesystem::path unit;  // the installed bundle (macOS) or portable folder (Linux)
};

// Where the running application lies, by layout:
//   macOS  X.app/Contents/MacOS/<exe>  unit X.app (third parent), previous X.app.old
//   Linux  <unit>/bin/<exe>            unit <unit> (second parent), previous <unit>.old; the
//          unit must also hold the marker file "<bundle id>.portable" (see portable_marker), so
//          that an executable in a shared bin/ (/usr/bin, ~/.local/bin) is never taken for one.
std::string portable_marker(const Config& config);

// Replaces the installed unit with the one in `archive` (a gzip tar whose top level holds the
// new unit) and starts the relaunch: checks the unit's location, probes its parent for writing,
// unpacks into a staging folder beside it, swaps with a rename pair (rolled back when the second
// rename fails), removes the working files (the archive included) and relaunches. Answers the
// failure text of the first step that fails.
std::variant<Installed, std::string> apply_update(const Config& config, Layout layout, PrivateFile& archive);

// The `install_update` flow without the process exit: fetch the manifest; null when nothing is
// newer than the running version and the floor, or no package for this layout; download and
// verify; raise the floor; install. Answers null or a failure text, or Installed. A copy that
// does not replace itself (managed.h) fails with text::kPackageManaged before anything is fetched.
std::variant<Answer, Installed> install_update(const Config& config);

// What this process's installation is doing, for the page to show: the stage ("download",
// "verify", "install"), the version being installed and the bytes downloaded; none while no
// installation runs.
struct InstallProgress {
  std::string stage;
  std::string version;
  std::uint64_t received = 0;
};
std::optional<InstallProgress> installation_progress();

// The command bodies. update_progress answers installation_progress as
// {stage, version, received}, or null. install_update_command ends the process with status 0 after a
// successful installation and so never answers then.
Answer check_update_command(const Context& ctx);
Answer install_update_command(const Context& ctx);
Answer update_progress_command(const Context& ctx);

}  // namespace tessel::update
