#pragma once

namespace tessel {

// Builds the shell, opens the window "main" on the embedded page and runs the event loop until
// the user quits; then ends the process with the loop's status. A configuration that cannot be
// used ends it with status 101 before anything is shown. `--version` and `--help` are answered
// before any of that (launch.h).
int run(int argc, char** argv);

}  // namespace tessel
