/*
 * Turns a launch's arguments into one Request, scanning left to right. The first argument that
 * prints or is an unknown option ends the scan, so `--help --bad` prints the help while `--bad
 * --help` is refused.
 */
#include "shell/launch.h"

namespace tessel::launch {

std::string usage(const std::string& product) {
  return "Usage: tessel [--version | --help]\n"
         "\n"
         "Opens the " + product + " window, or brings back the window of the one already running.\n"
         "\n"
         "  --version   print the version and exit\n"
         "  -h, --help  print this help and exit\n";
}

Request parse(const std::vector<std::string>& args, const std::string& product, const std::string& version) {
  Request r;
  for (const auto& a : args) {
    if (a == "--version") return {Request::Kind::Print, product + " " + version + "\n", 0};
    if (a == "--help" || a == "-h") return {Request::Kind::Print, usage(product), 0};
    if (a == "--gapplication-service") {
      // Only recorded, so a later `--version` or unknown option still overrides it.
      r.kind = Request::Kind::Service;
    } else if (a.size() > 1 && a[0] == '-') {
      // The size check above lets a lone `-` pass as an ordinary word.
      return {Request::Kind::Refuse, "tessel: unknown option " + a + "\n\n" + usage(product), 2};
    }
  }
  return r;
}

}  // namespace tessel::launch
