#pragma once

#include "core/config.h"
#include "update/manifest.h"

namespace tessel::update {

// Whether this copy of the app replaces itself. A Linux copy does only when it runs from a
// portable folder (<unit>/bin/<exe> beside the marker file "<bundle id>.portable"); installed
// any other way (a distribution package under /usr, a build tree) its updates come from the
// package manager, and the updater neither offers nor installs anything. A macOS copy always
// follows the bundle rules of the installation.
bool replaces_itself(const Config& config, Layout layout);

}  // namespace tessel::update
