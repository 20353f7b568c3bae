/*
 * Holds the recorder's one shared logger behind a mutex and replaces it whole when the output
 * changes.
 */
#include "recorder/log.h"

#include <mutex>

namespace tessel::recorder {

namespace {

constexpr const char* kModule = "recorder";

std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<spdlog::logger> make_logger(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto logger = sink ? std::make_shared<spdlog::logger>(kModule, std::move(sink))
                     : std::make_shared<spdlog::logger>(kModule);
  // spdlog starts at info level; trace leaves filtering to the sink.
  logger->set_level(spdlog::level::trace);
  return logger;
}

// Call with log_mutex held, since the reference exposes the shared pointer itself.
std::shared_ptr<spdlog::logger>& current() {
  static std::shared_ptr<spdlog::logger> logger = make_logger(nullptr);
  return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lock(log_mutex());
  return current();
}

void set_log_output(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto next = make_logger(std::move(sink));
  std::lock_guard lock(log_mutex());
  // Callers still holding the old logger keep it, with its old sink.
  current() = std::move(next);
}

}  // namespace tessel::recorder
