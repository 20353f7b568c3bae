/*
 * Lets a session send a request to the handler behind a URL scheme and get the response as JSON.
 * Each handler turns the line into a SchemeRequest and, once the response callback runs, packs
 * status, headers and body into one object.
 */
#include "cli/schemes.h"

#include "dm_media/media.h"

#include <sodium.h>

namespace tessel::cli {

namespace {

std::string base64(const std::string& bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The length includes the terminating NUL that sodium writes: 3 bytes need 4 characters plus 1,
  // so 5, cut back to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// {"url":…,"headers":{name: value}} → the handler's request; anything else is left empty.
dm_media::SchemeRequest media_request(const json& line) {
  dm_media::SchemeRequest req;
  if (auto it = line.find("url"); it != line.end() && it->is_string()) req.url = it->get<std::string>();
  if (auto it = line.find("headers"); it != line.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (value.is_string()) req.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return req;
}

}  // namespace

std::map<std::string, SchemeHandler> scheme_handlers(CommandHost& host) {
  const Context ctx = host.table().context();
  return {
      {"dmmedia",
       [ctx](const json& line, SchemeAnswer answer) {
         dm_media::handle_scheme_request(ctx, media_request(line), [answer](dm_media::SchemeResponse r) {
           json headers = json::object();
           // A header name that occurs twice keeps only its last value, since JSON object keys are
           // unique.
           for (const auto& [name, value] : r.headers) headers[name] = value;
           // The body may be arbitrary bytes, which a JSON string cannot carry, hence Base64.
           answer({{"status", r.status}, {"headers", headers}, {"bodyBase64", base64(r.body)}});
         });
       }},
  };
}

}  // namespace tessel::cli
