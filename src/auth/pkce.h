#pragma once

// The random texts of a sign-in attempt and the PKCE code challenge (method S256).
#include <cstddef>
#include <string>
#include <string_view>

namespace tessel::auth {

// The 66 unreserved URL characters.
inline constexpr std::string_view kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// `length` characters, each drawn independently and uniformly from kUnreserved with the
// process's cryptographically secure generator.
std::string rand_string(std::size_t length);

// SHA-256 of the verifier's bytes in URL-safe Base64 without padding (43 characters).
std::string code_challenge(std::string_view verifier);

}  // namespace tessel::auth
