#pragma once

namespace tessel {

// Builds the shell, opens the window "main" on the embedded page and runs the event loop until
// the user quits; then ends the process with the loop's status. `argv`: the launch's options
// (--hidden) and links of the app's scheme. A configuration that cannot be
// used ends it with status 101 before anything is shown.
int run(int argc, char** argv);

}  // namespace tessel
