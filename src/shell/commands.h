#pragma once

#include "core/command_table.h"

#include <memory>

namespace tessel {

// Adds the managed state objects and the platform adapters of this build to `registry`.
void install_managed_state(Registry& registry, const Config& config);

// Fills `table` with every command of the application.
void register_commands(CommandTable& table);

// Everything the command transports need, built in start-up order.
class CommandHost {
 public:
  explicit CommandHost(Config config);
  ~CommandHost();

  const Config& config() const { return config_; }
  Registry& registry() { return registry_; }
  Runtime& runtime() { return runtime_; }
  const CommandTable& table() const { return table_; }

 private:
  Config config_;
  Registry registry_;
  Runtime runtime_;
  CommandTable table_;
};

}  // namespace tessel
