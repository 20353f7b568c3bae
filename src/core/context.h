#pragma once

#include "core/config.h"
#include "core/registry.h"
#include "core/runtime.h"

namespace tessel {

// What every command body receives besides its bound arguments.
struct Context {
  const Config& config;
  Registry& registry;
  Runtime& runtime;
};

}  // namespace tessel
