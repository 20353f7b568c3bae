#pragma once

#include "core/config.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessel::cli {

// Parses the Config options shared by every subcommand ("--service-origin URL" or
// "--service-origin=URL"), starting from the build's configuration. Unknown options starting
// with "--" that the caller lists in `extra` are returned in `extras`; anything else that
// starts with "--" is an error. Positional arguments are returned in order.
struct Parsed {
  Config config;
  std::map<std::string, std::string> extras;
  std::vector<std::string> positional;
};

std::optional<Parsed> parse_options(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& extra, std::string& error);

std::string options_help();

}  // namespace tessel::cli
