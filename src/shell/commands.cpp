// The application's command table: one line per command, binding its name, mode and
// arguments to a plain typed function of the subsystem that implements it. No logic here.
#include "shell/commands.h"

#include "api/account.h"

namespace tessel {

void install_managed_state(Registry& registry, const Config& config) {
  (void)registry;
  (void)config;
  // --- recorder state, media credentials, platform adapters ---
}

void register_commands(CommandTable& table) {
  // --- account and workspace ---
  table.async("password_login", args(text("email"), text("password")), api::password_login);
  table.async("get_account", args(text("jwt")), api::get_account);
  table.async("get_my_dept_ids", args(text("jwt"), text("orgId")), api::get_my_dept_ids);
  table.async("get_departments", args(text("jwt"), text("orgId")), api::get_departments);
  table.async("create_workspace", args(text("jwt"), text("name")), api::create_workspace);
  table.async("get_worker_token", args(text("jwt"), text("orgId")), api::get_worker_token);

  // --- organisation ---

  // --- connectors and data grants ---

  // --- sign-in ---

  // --- external links ---

  // --- secret store ---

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
