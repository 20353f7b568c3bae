#pragma once

// Hands a URL to the desktop's default browser through the system's open command.
#include <chrono>
#include <optional>
#include <string>

namespace tessel::platform {

// Starts `command` (looked up on the executable search path unless it contains a slash) with
// `url` as its one argument, never through a shell. Returns once the process has started,
// without waiting for it; it is reaped in the background. Answers the operating system's
// error text when it cannot be started.
std::optional<std::string> open_url(const std::string& command, const std::string& url);

// As open_url, then watches the process for `watch`: one that ends unsuccessfully in that time
// (an opener that found no browser) is a failure too, "<command> exited with status N". One
// still running afterwards, or one that exited 0, counts as opened.
std::optional<std::string> open_url_watched(const std::string& command, const std::string& url,
                                            std::chrono::milliseconds watch);

}  // namespace tessel::platform
