#pragma once

#include <spdlog/logger.h>

namespace tessel::update {

// The updater's diagnostic records, through the logging facade. The loggers are registered
// under the module names "updater" and "floor file" with no output attached, so records are
// discarded unless someone (a developer, a test) adds a sink to them.
spdlog::logger& updater_log();
spdlog::logger& floor_log();

}  // namespace tessel::update
