#pragma once

#include "cli/options.h"
#include "shell/commands.h"

namespace tessel::cli {

// Platform adapters that stand in for the app's dialogs when tessel-cli runs the commands,
// chosen by tessel-cli's own options (never read by the app):
//   --save-dialog-answer PATH|cancel|fail   the save dialog answers PATH, cancels, or cannot
//                                           be shown; each question is reported on stderr as
//                                           "tessel-cli: save dialog asked: NAME".
void install_scripted_adapters(CommandHost& host, const Parsed& parsed);

// The options above, accepted by every subcommand.
const std::vector<std::pair<std::string, std::string>>& adapter_options();

}  // namespace tessel::cli
