#pragma once

// The recorder's diagnostic log: an spdlog logger named "recorder" with no output attached,
// so records are discarded unless an output is configured.
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <memory>

namespace tessel::recorder {

std::shared_ptr<spdlog::logger> logger();

// Sends the recorder's records to `sink` from now on; nullptr discards them again.
void set_log_output(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace tessel::recorder
