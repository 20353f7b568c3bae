#pragma once

// What a launch's command line asks for, decided before any window system is touched (so that
// `tessel --version` works without a display or a session bus).

#include <string>
#include <vector>

namespace tessel::launch {

struct Request {
  enum class Kind {
    Run,      // open the window (or bring back the running instance's)
    Service,  // started by D-Bus activation: register and wait to be activated
    Print,    // print `text` to standard output and end with `status` 0
    Refuse,   // print `text` to standard error and end with `status` 2
  };
  Kind kind = Kind::Run;
  std::string text;
  int status = 0;
};

// The options of the app: --version, --help (-h) and --gapplication-service (the D-Bus
// activation file's). Other words that are not options are ignored, as a second launch's are.
Request parse(const std::vector<std::string>& args, const std::string& product, const std::string& version);

std::string usage(const std::string& product);

}  // namespace tessel::launch
