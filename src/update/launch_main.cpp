// tessel-launch: what starts a portable copy (its desktop entry, its start-at-login entry, a
// link in ~/.local/bin). It lies beside the portable folder "tessel/", outside what an update
// swaps, so it is still there when an update was cut off between the two renames of a file
// system that cannot exchange two names and the folder's own path is empty. It runs the same
// recovery as the app's start (finish with the new version when it was complete on the disk,
// else put the previous one back), then becomes the app, with the arguments it was given.
#include "core/config.h"
#include "update/lock.h"
#include "update/swap.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kUnitName[] = "tessel";
constexpr char kExeName[] = "tessel";

}  // namespace

int main(int argc, char** argv) {
  using namespace tessel;
  Config config = config_from_build();
  if (config.exe_path.empty()) {
    std::fprintf(stderr, "tessel-launch: cannot find where it lies (/proc/self/exe)\n");
    return 127;
  }
  config.exe_path = config.exe_path.parent_path() / kUnitName / "bin" / kExeName;
  config.update_layout = "linux";
  const std::string exe = config.exe_path.string();

  (void)update::recover_installation(config);  // skipped while an installation holds the lock
  if (::access(exe.c_str(), X_OK) != 0) {
    // An installation of a running copy is between its renames: wait for it to end, then repair
    // what it left.
    const auto lock = update::InstallationLock::acquire(config);
    (void)update::recover_installation(config, lock);
  }

  std::vector<char*> args{const_cast<char*>(exe.c_str())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(exe.c_str(), args.data());
  std::fprintf(stderr, "tessel-launch: cannot start %s: %s\n", exe.c_str(), std::strerror(errno));
  return 127;
}
