// The Minisign signature file as the update manifest carries it (Base64 of the file's text),
// its trusted comment and the public key. The first byte chooses:
//   0  the rest is a signature file's text, checked against a fixed key: never accepted, since
//      the fuzzer cannot sign;
//   1  the rest is a trusted comment, signed with a test key: a file the key signed is accepted,
//      and the same file with its comment changed is refused;
//   2  the rest is a public key's text, checked with a valid signature of another key.
#include "fuzz_input.h"
#include "core/text.h"
#include "update/verify.h"

#include <sodium.h>

#include <array>
#include <string>

using namespace tessel;

namespace {

struct Key {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 8> id{1, 2, 3, 4, 5, 6, 7, 8};
  Key() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
  std::string public_text() const {
    std::string raw = "Ed" + std::string(id.begin(), id.end()) + std::string(pk.begin(), pk.end());
    return base64(raw);
  }
  std::string sign_file(const std::array<unsigned char, 64>& digest, const std::string& comment) const {
    std::array<unsigned char, 64> sig{}, global{};
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    std::string signed_comment(sig.begin(), sig.end());
    signed_comment += comment;
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), sk.data());
    const std::string line = "ED" + std::string(id.begin(), id.end()) + std::string(sig.begin(), sig.end());
    return "untrusted comment: fuzz\n" + base64(line) + "\ntrusted comment: " + comment + "\n" +
           base64(std::string(global.begin(), global.end())) + "\n";
  }
  static std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Key key;
  static const std::array<unsigned char, 64> digest = [] {
    std::array<unsigned char, 64> d{};
    d.fill(0x42);
    return d;
  }();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto refused = update::verify_signature(digest, Key::base64(rest), key.public_text());
      fuzz::check(refused.has_value(), "a signature file the key did not sign is refused", rest);
      (void)update::verify_signature(digest, rest, key.public_text());
      break;
    }
    case 1: {
      // A trusted comment is one line of UTF-8.
      if (rest.find_first_of("\r\n") != std::string::npos || !strings::is_utf8(rest)) break;
      const std::string file = key.sign_file(digest, rest);
      const auto accepted = update::verify_signature(digest, Key::base64(file), key.public_text());
      fuzz::check(!accepted.has_value(), "a file the key signed is accepted", accepted.value_or(""));
      std::string tampered = file;
      const auto at = tampered.find("\ntrusted comment: ") + 18;
      tampered.insert(at, "x");
      fuzz::check(update::verify_signature(digest, Key::base64(tampered), key.public_text()).has_value(),
                  "a changed trusted comment is refused", rest);
      break;
    }
    default: {
      const std::string file = key.sign_file(digest, "timestamp:1");
      const auto result = update::verify_signature(digest, Key::base64(file), rest);
      if (!result) fuzz::check(rest.find(key.public_text()) != std::string::npos, "only the signing key accepts", rest);
      break;
    }
  }
  return 0;
}
