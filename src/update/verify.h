#pragma once

#include "core/config.h"
#include "update/files.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessel::update {

inline constexpr std::uint64_t kMinimumPackageSize = 1'000'000;

// The two digests of a package: SHA-256 for the manifest's digest, BLAKE2b-512 for the
// pre-hashed Minisign signature.
struct PackageDigests {
  std::array<unsigned char, 32> sha256{};
  std::array<unsigned char, 64> blake2b{};
};

// Both digests in one pass over the bytes (streaming).
class PackageHasher {
 public:
  PackageHasher();
  void update(const void* data, std::size_t size);
  PackageDigests finish();

 private:
  crypto_hash_sha256_state sha_;
  crypto_generichash_state blake_;
};

PackageDigests digest_bytes(std::span<const unsigned char> bytes);
// Reads the file once; the system's text on failure.
std::variant<PackageDigests, std::string> digest_file(const std::filesystem::path& path);

std::string to_hex(std::span<const unsigned char> bytes);
// The manifest's digest against the package's: white space trimmed, every leading "sha256:"
// removed, letters compared without case.
bool digest_matches(std::string_view expected, const std::array<unsigned char, 32>& actual);

// A downloaded package, kept in a private file (see PrivateFile) while it is checked and
// unpacked.
struct DownloadedPackage {
  PrivateFile archive;
  std::uint64_t size = 0;
  PackageDigests digests;
};

// GETs `url` (300 s at most, status not examined), streaming the body into a private file
// "ferrovan-update-<pid>.tar.gz" under config.temp_dir while hashing it. Fails with the HTTP
// client text, the system's text (file), "다운로드 크기가 비정상적으로 작습니다." below
// 1,000,000 bytes, or the digest mismatch text.
// `received`, when set, is told the bytes received so far after each piece.
std::variant<DownloadedPackage, std::string> download_verified(
    const Config& config, const std::string& url, std::string_view expected_sha256,
    const std::function<void(std::uint64_t received)>& received = {});

// Checks a Minisign signature (the manifest's Base64 of the signature file's text) of the
// package whose BLAKE2b-512 is `blake2b`, with the public key (Base64, as in a .pub file).
// Only pre-hashed signatures ("ED") are accepted. Nothing on success, else one of the five
// signature failure texts.
std::optional<std::string> verify_signature(const std::array<unsigned char, 64>& blake2b,
                                            std::string_view signature_base64, std::string_view public_key);
std::optional<std::string> verify_signature(std::span<const unsigned char> package,
                                            std::string_view signature_base64, std::string_view public_key);

// What a release's signature vouches for. The release script signs each package with the
// trusted comment "TESSEL <version> <platform> file:<name>" (single spaces; platform
// "linux-<arch>" as in the manifest's key, "macos" for the bundle), which the global signature
// covers: the version and platform cannot be changed without the signing key.
struct SignedRelease {
  std::string version;
  std::string platform;
  std::string file;
};

inline constexpr std::size_t kMaxSignedVersion = 64;

// Reads a trusted comment of that form. Refused: any control character; a comment that does
// not start with "TESSEL " (text::kSignedNoVersion: an older release script signed it); other
// than four fields separated by single spaces; an empty field; a version or platform over
// kMaxSignedVersion characters, and a version or platform with signs other than letters,
// digits and ". - + _"; a
// file field without a name after "file:". The reason on refusal.
std::variant<SignedRelease, std::string> parse_trusted_comment(std::string_view comment);

// verify_signature, and then the trusted comment must vouch for exactly the version the
// manifest offers (`offered`, compared as text) and for this copy's `platform`. The release
// on success, else the signature failure text or one of the signed-release texts (texts.h).
std::variant<SignedRelease, std::string> verify_release(const std::array<unsigned char, 64>& blake2b,
                                                         std::string_view signature_base64,
                                                         std::string_view public_key, std::string_view offered,
                                                         std::string_view platform);

}  // namespace tessel::update
