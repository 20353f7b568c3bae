#pragma once

// Browser sign-in: Google (authorization code with PKCE, redirected to a loopback listener)
// and Apple (run by the service in the browser, ending in a one-time token sent to the
// loopback listener). Both answer the sign-in result {jwt, orgId, name, email, wsName}.
#include "core/answer.h"
#include "core/context.h"

#include <string>
#include <string_view>

namespace tessel::auth {

Answer google_login(const Context& ctx);
Answer apple_login(const Context& ctx);

// The Google authorization URL of an attempt (parameters in the order Google documents).
std::string google_authorization_url(const Config& config, std::string_view redirect_uri,
                                     std::string_view state, std::string_view challenge);

// The authorization code a Google redirect target carries: empty unless its `state` equals
// `expected_state` byte for byte and it has a `code`.
std::string google_code_of(std::string_view target, std::string_view expected_state);

// The raw `ott` a redirect target carries, or empty.
std::string apple_token_of(std::string_view target);

}  // namespace tessel::auth
