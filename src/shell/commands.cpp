// The application's command table: one line per command, binding its name, mode and
// arguments to a plain typed function of the subsystem that implements it. No logic here.
#include "shell/commands.h"

#include "recorder/recorder.h"

namespace tessel {

void install_managed_state(Registry& registry, const Config& config) {
  // --- recorder state, media credentials, platform adapters ---
  registry.manage<recorder::RecState>(recorder::pulse_source(config.product_name));
}

void register_commands(CommandTable& table) {
  // --- account and workspace ---

  // --- organisation ---

  // --- connectors and data grants ---

  // --- sign-in ---

  // --- external links ---

  // --- secret store ---

  // --- meeting recorder ---
  table.sync("rec_start", args(text("jwt"), text("meetingId"), text("participantId"), text("speaker")),
             recorder::rec_start);
  table.sync("rec_stop", args(), recorder::rec_stop);
  table.sync("rec_status", args(), recorder::rec_status);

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
