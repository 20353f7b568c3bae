#pragma once

#include "shell/commands.h"

#include <functional>
#include <map>
#include <string>

namespace tessel::cli {

// A scheme request line of `tessel-cli session`, answered with
// {"status":…,"headers":{…},"bodyBase64":…} (the line's id is added by the session).
using SchemeAnswer = std::function<void(json)>;
using SchemeHandler = std::function<void(const json& request, SchemeAnswer answer)>;

// The URL schemes the app registers, by name, reachable from a session.
std::map<std::string, SchemeHandler> scheme_handlers(CommandHost& host);

}  // namespace tessel::cli
