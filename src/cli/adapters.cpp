/*
 * Lets a command-line option answer the save dialog: the installer looks up the option's parsed
 * value and registers a dialog that replays it on every request.
 */
#include "cli/adapters.h"

#include "dm_media/save.h"

#include <cstdio>
#include <stdexcept>

namespace tessel::cli {

namespace {

constexpr char kSaveDialogAnswer[] = "--save-dialog-answer";

class ScriptedSaveDialog final : public dm_media::SaveDialog {
 public:
  explicit ScriptedSaveDialog(std::string answer) : answer_(std::move(answer)) {}

  std::optional<std::string> ask(const std::string& suggested_name) override {
    // Reported before the answer is chosen, so the question shows even when the script throws or
    // cancels.
    const std::string line = "tessel-cli: save dialog asked: " + suggested_name + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // "fail" and "cancel" are reserved words; a file of that name needs another spelling, such as
    // "./fail".
    if (answer_ == "fail") throw std::runtime_error("scripted save dialog failure");
    if (answer_ == "cancel") return std::nullopt;
    return answer_;
  }

 private:
  std::string answer_;
};

}  // namespace

const std::vector<std::pair<std::string, std::string>>& adapter_options() {
  static const std::vector<std::pair<std::string, std::string>> options = {
      {kSaveDialogAnswer, "save dialog answer: a path, cancel or fail"},
  };
  return options;
}

void install_scripted_adapters(CommandHost& host, const Parsed& parsed) {
  // Without the option, the registry is left as it was.
  if (auto it = parsed.extras.find(kSaveDialogAnswer); it != parsed.extras.end()) {
    host.registry().put<dm_media::SaveDialog>(std::make_shared<ScriptedSaveDialog>(it->second));
  }
}

}  // namespace tessel::cli
