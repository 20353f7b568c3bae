#include "update/log.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>

namespace tessel::update {

namespace {

std::shared_ptr<spdlog::logger> module_logger(const char* name) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  auto existing = spdlog::get(name);
  if (existing) return existing;
  auto logger = std::make_shared<spdlog::logger>(name);  // no sinks: records go nowhere
  logger->set_level(spdlog::level::debug);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace

spdlog::logger& updater_log() {
  // Held here as well, so the logger outlives a drop from the facade's registry.
  static const std::shared_ptr<spdlog::logger> log = module_logger("updater");
  return *log;
}

spdlog::logger& floor_log() {
  static const std::shared_ptr<spdlog::logger> log = module_logger("floor file");
  return *log;
}

}  // namespace tessel::update
