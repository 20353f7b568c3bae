// The application's command table: one line per command, binding its name, mode and
// arguments to a plain typed function of the subsystem that implements it. No logic here.
#include "shell/commands.h"

#include "secret_store/secret_service_keyring.h"
#include "secret_store/secret_store.h"

namespace tessel {

void install_managed_state(Registry& registry, const Config& config) {
  (void)registry;
  (void)config;
  // --- recorder state, media credentials, platform adapters ---
  registry.put<secret_store::Keyring>(secret_store::make_secret_service_keyring());
}

void register_commands(CommandTable& table) {
  (void)table;
  // --- account and workspace ---

  // --- organisation ---

  // --- connectors and data grants ---

  // --- sign-in ---

  // --- external links ---

  // --- secret store ---
  table.sync("session_secret_get", args(), secret_store::get);
  table.sync("session_secret_set", args(text("value")), secret_store::set);
  table.sync("session_secret_delete", args(), secret_store::remove);

  // --- meeting recorder ---

  // --- direct-message media ---

  // --- self-update ---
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
