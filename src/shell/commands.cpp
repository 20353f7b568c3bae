// The application's command table: one line per command, binding its name, mode and
// arguments to a plain typed function of the subsystem that implements it. No logic here.
#include "shell/commands.h"

#include "dm_media/media.h"
#include "dm_media/save.h"

namespace tessel {

void install_managed_state(Registry& registry, const Config& config) {
  (void)registry;
  (void)config;
  // --- recorder state, media credentials, platform adapters ---

  dm_media::install_state(registry);  // MediaAuth and the media client shared by scheme and save
}

void register_commands(CommandTable& table) {
  (void)table;
  // --- account and workspace ---

  // --- organisation ---

  // --- connectors and data grants ---

  // --- sign-in ---

  // --- external links ---

  // --- secret store ---

  // --- meeting recorder ---

  // --- direct-message media ---
  table.sync("dm_media_auth", args(text("jwt"), text("workspaceId")), dm_media::auth);
  table.async("dm_media_save", args(text("msgId"), text("fileName")), dm_media::save);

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
