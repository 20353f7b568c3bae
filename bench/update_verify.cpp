// Verifies a package file as the updater does after a download (SHA-256 and BLAKE2b-512 in one
// pass, then the Minisign signature) and prints the time it took. Used by bench/update.
//   tessel-update-verify PACKAGE SHA256 SIGNATURE_FILE PUBLIC_KEY
#include "update/files.h"
#include "update/verify.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sodium.h>

int main(int argc, char** argv) {
  using namespace tessel::update;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PACKAGE SHA256 SIGNATURE_FILE PUBLIC_KEY\n", argv[0]);
    return 2;
  }
  std::ifstream sig_in(argv[3], std::ios::binary);
  std::ostringstream sig;
  sig << sig_in.rdbuf();
  const std::string text = sig.str();
  std::string b64(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);

  const auto start = std::chrono::steady_clock::now();
  auto digests = digest_file(argv[1]);
  if (auto* e = std::get_if<std::string>(&digests)) {
    std::fprintf(stderr, "%s\n", e->c_str());
    return 1;
  }
  const auto& d = std::get<PackageDigests>(digests);
  if (!digest_matches(argv[2], d.sha256)) {
    std::fprintf(stderr, "digest mismatch\n");
    return 1;
  }
  if (auto e = verify_signature(d.blake2b, b64, argv[4])) {
    std::fprintf(stderr, "%s\n", e->c_str());
    return 1;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f\n", ms);
  return 0;
}
