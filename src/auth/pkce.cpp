/*
 * Draws random text and hashes a verifier into its challenge with libsodium, both behind one
 * process-wide initialisation.
 */
#include "auth/pkce.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace tessel::auth {

namespace {

void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a working generator no sign-in secret can be drawn safely.
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace

std::string rand_string(std::size_t length) {
  sodium_ready();
  std::string out(length, '\0');
  // A plain byte % 66 would favour the first 58 characters (256 = 3 * 66 + 58);
  // randombytes_uniform has no such bias.
  for (char& c : out) c = kUnreserved[randombytes_uniform(static_cast<uint32_t>(kUnreserved.size()))];
  return out;
}

std::string code_challenge(std::string_view verifier) {
  sodium_ready();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // 32 digest bytes give 43 characters; the macro also counts the terminating NUL the returned
  // string is built from.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return b64;
}

}  // namespace tessel::auth
