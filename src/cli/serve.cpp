#include "cli/options.h"

#include <cstdio>

namespace tessel::cli {

int serve_main(const Parsed&) {
  std::fprintf(stderr, "tessel-cli: serve is not available in this build\n");
  return 2;
}

}  // namespace tessel::cli
