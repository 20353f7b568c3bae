#include "shell/schemes.h"

namespace tessel::schemes {

Handler asset_handler(std::string csp) {
  return [csp = std::move(csp)](const Request& request, Reply reply) {
    // Only the app's one host serves files; the page is reached as tessel://app/…
    const std::string prefix = std::string(page::kScheme) + "://" + page::kHost + "/";
    if (request.uri.rfind(prefix, 0) != 0) {
      reply(page::not_found(csp));
      return;
    }
    reply(page::asset_response(request.path, csp));
  };
}

Handler media_handler(CommandHost& host) {
  (void)host;
  return [](const Request&, Reply reply) {
    reply(page::not_found({}));
  };
}

std::vector<Scheme> app_schemes(CommandHost& host, const std::string& csp) {
  return {{page::kScheme, asset_handler(csp)}, {"dmmedia", media_handler(host)}};
}

}  // namespace tessel::schemes
