#include "cli/schemes.h"

namespace tessel::cli {

std::map<std::string, SchemeHandler> scheme_handlers(CommandHost& host) {
  (void)host;
  return {};
}

}  // namespace tessel::cli
