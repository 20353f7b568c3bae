#include "shell/schemes.h"

#include "api/http.h"
#include "dm_media/media.h"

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
  const Context& ctx = host.table().context();
  return [&ctx](const Request& request, Reply reply) {
    dm_media::SchemeRequest media{request.uri, request.headers};
    dm_media::handle_scheme_request(ctx, media, [reply = std::move(reply)](dm_media::SchemeResponse answer) {
      page::Response r;
      r.status = answer.status;
      r.reason = std::string(http::standard_reason(answer.status));
      r.headers = std::move(answer.headers);
      // The web view takes the content type from the header map; an answer without one
      // (the empty error answers) still needs it there.
      if (r.header("Content-Type") == nullptr) r.headers.emplace_back("Content-Type", "application/octet-stream");
      r.body = std::move(answer.body);
      reply(std::move(r));
    });
  };
}

std::vector<Scheme> app_schemes(CommandHost& host, const std::string& csp) {
  return {{page::kScheme, asset_handler(csp)}, {"dmmedia", media_handler(host)}};
}

}  // namespace tessel::schemes
