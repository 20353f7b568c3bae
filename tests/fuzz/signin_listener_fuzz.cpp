// What the loopback sign-in listener reads from the browser's request: the redirect target's
// query (the Google code under its state, the Apple one-time token) and the Accept-Language
// value that picks the completion page's language. Fields: target, expected state,
// Accept-Language. The completion page depends on the language alone, so nothing of the
// request is ever written into it.
#include "auth/done_page.h"
#include "auth/listener.h"
#include "auth/signin.h"
#include "fuzz_input.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::fields(data, size, 3);
  const std::string_view target = f[0], state = f[1], accept_language = f[2];
  const std::string_view query = auth::query_of(target);
  for (const char* key : {"code", "state", "ott", "error"}) {
    const auto raw = auth::query_raw(query, key);
    const auto decoded = auth::query_decoded(query, key);
    fuzz::check(raw.has_value() == decoded.has_value(), "a key is found raw and decoded alike", target);
    if (decoded) fuzz::check(decoded->size() <= raw->size(), "decoding never lengthens a value", target);
  }
  // A redirect is taken only under the expected state (Google always; Apple whenever the
  // redirect names a state), and an Apple redirect without one only with a token.
  if (const auto code = auth::google_code_of(target, state))
    fuzz::check(auth::query_decoded(query, "state") == std::optional<std::string>(std::string(state)),
                "a code is taken only under the expected state", target);
  if (const auto token = auth::apple_token_of(target, state)) {
    const auto named = auth::query_decoded(query, "state");
    fuzz::check(named ? *named == state : !token->empty(), "a token is taken only under the expected state",
                target);
  }

  const std::string lang = auth::page_language(accept_language);
  fuzz::check(lang == "ko" || lang == "ja" || lang == "zh" || lang == "en", "the page's language is one of four", lang);
  fuzz::check(auth::oauth_done_page(accept_language) == auth::oauth_done_page(lang),
              "the completion page depends on its language alone", accept_language);
  return 0;
}
