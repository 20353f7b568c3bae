// The application's command table: one line per command, binding its name, mode and
// arguments to a plain typed function of the subsystem that implements it. No logic here.
#include "shell/commands.h"

#include "update/install.h"

namespace tessel {

void install_managed_state(Registry& registry, const Config& config) {
  (void)registry;
  (void)config;
  // --- recorder state, media credentials, platform adapters ---
}

void register_commands(CommandTable& table) {
  // --- account and workspace ---

  // --- organisation ---

  // --- connectors and data grants ---

  // --- sign-in ---

  // --- external links ---

  // --- secret store ---

  // --- meeting recorder ---

  // --- direct-message media ---

  // --- self-update ---
  table.async("check_update", args(), update::check_update_command);
  table.async("install_update", args(), update::install_update_command);
}

CommandHost::CommandHost(Config config)
    : config_(std::move(config)), table_(Context{config_, registry_, runtime_}) {
  install_managed_state(registry_, config_);
  register_commands(table_);
}

// Pending tasks finish before the registry they use goes away (members are destroyed in
// reverse order: table, runtime, registry).
CommandHost::~CommandHost() = default;

}  // namespace tessel
