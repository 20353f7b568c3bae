/*
 * Judges a Linux copy by its path and marker file alone; an empty path or a failed file look-up
 * counts as not replacing itself.
 */
#include "update/managed.h"

#include "update/install.h"

#include <filesystem>
#include <system_error>

namespace tessel::update {

bool replaces_itself(const Config& config, Layout layout) {
  if (layout == Layout::MacBundle) return true;
  const std::filesystem::path bin = config.exe_path.parent_path();
  if (config.exe_path.empty() || bin.filename() != "bin") return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(bin.parent_path() / portable_marker(config), ec);
}

}  // namespace tessel::update
