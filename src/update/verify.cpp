/*
 * Fetches an update package, hashes it while it arrives, and decides whether its digest and its
 * minisign signature permit installing it. download_verified writes each piece to a private file
 * and feeds it to a PackageHasher, then checks size and SHA-256. The BLAKE2b digest from the same
 * pass is what the signature covers, so verify_release needs no second read of the package. That
 * second stage checks both signatures before it parses the signed comment and compares version and
 * platform. Failures travel as text, in a variant or an optional whose empty state means success.
 */
#include "update/verify.h"

#include "core/text.h"

#include "api/http.h"
#include "update/texts.h"
#include "update/version.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace tessel::update {

namespace {

constexpr auto kDownloadLimit = std::chrono::seconds(300);

// Runs sodium_init once, even when several threads arrive together. A return of 1 means the
// library was already initialised, so only negative values abort.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be trusted
  });
}

// Standard Base64 with padding; the whole text must decode.
std::variant<std::vector<unsigned char>, std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // Room for three bytes per four characters, plus three for a partial last group: 10 characters
  // give 9 bytes of room, and at most 7 are needed.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, sodium stops at a foreign character without necessarily
  // reporting an error. Comparing end with the end of the text is what rejects trailing garbage,
  // including embedded spaces and line breaks; callers therefore trim first.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    const std::size_t at = end == nullptr ? 0 : static_cast<std::size_t>(end - text.data());
    return "invalid Base64 at offset " + std::to_string(at);
  }
  out.resize(len);
  return out;
}

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// A decoded minisign signature file. The signature covers the package digest; global_signature
// covers the 64 signature bytes followed by the trusted comment, which ties the comment to this
// one signature.
struct SignatureFile {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The two-byte algorithm tag is not kept, since parse_public_key accepts a single kind. The key id
// is compared with the one in the signature before any verification.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Splits at line feeds and drops one carriage return per line, so CRLF files parse too. A final
// newline adds no empty line ("a\nb\n" gives two lines), while blank lines in the middle are kept.
// The views point into the given text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::variant<SignatureFile, std::string> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // Lines after the fourth are ignored.
  if (lines.size() < 4) return std::string("a signature file has four lines");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix)
    return std::string("the first line is not an untrusted comment");
  auto sig = base64_decode(trim(lines[1]));
  if (auto* e = std::get_if<std::string>(&sig)) return "signature line: " + *e;
  const auto& sig_bytes = std::get<std::vector<unsigned char>>(sig);
  // 74 bytes in all: the tag at offset 0, the key id at 2 and the signature at 10. The length must
  // be checked before the copies below, which read at those fixed offsets.
  if (sig_bytes.size() != 2 + 8 + 64) return std::string("signature line has the wrong length");
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return std::string("the third line is not a trusted comment");
  auto global = base64_decode(trim(lines[3]));
  if (auto* e = std::get_if<std::string>(&global)) return "global signature line: " + *e;
  const auto& global_bytes = std::get<std::vector<unsigned char>>(global);
  if (global_bytes.size() != 64) return std::string("global signature line has the wrong length");

  SignatureFile f;
  std::memcpy(f.algorithm.data(), sig_bytes.data(), 2);
  // Both "Ed" and "ED" parse here; check_signature later turns down "Ed", so a legacy file is
  // reported as an invalid signature rather than as a parse failure.
  if (!(f.algorithm[0] == 'E' && (f.algorithm[1] == 'd' || f.algorithm[1] == 'D')))
    return std::string("unsupported signature algorithm");
  std::memcpy(f.key_id.data(), sig_bytes.data() + 2, 8);
  std::memcpy(f.signature.data(), sig_bytes.data() + 10, 64);
  f.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(f.global_signature.data(), global_bytes.data(), 64);
  return f;
}

// Expects the bare Base64 key line. A whole key file with its comment line fails to decode,
// because a space is not in the alphabet.
std::variant<PublicKey, std::string> parse_public_key(std::string_view text) {
  if (trim(text).empty()) return std::string("no update public key is configured");
  auto decoded = base64_decode(trim(text));
  if (auto* e = std::get_if<std::string>(&decoded)) return *e;
  const auto& bytes = std::get<std::vector<unsigned char>>(decoded);
  if (bytes.size() != 2 + 8 + 32) return std::string("a public key has 42 bytes");
  if (bytes[0] != 'E' || bytes[1] != 'd') return std::string("unsupported public key algorithm");
  PublicKey k;
  std::memcpy(k.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(k.key.data(), bytes.data() + 10, 32);
  return k;
}

}  // namespace

// ---- digests -----------------------------------------------------------------------------

PackageHasher::PackageHasher() {
  ensure_sodium();
  crypto_hash_sha256_init(&sha_);
  // No key and a 64-byte output. BLAKE2b mixes the output length into its initial state, so this
  // number must match the size passed in finish, or the digest would not be the one minisign
  // signs.
  crypto_generichash_init(&blake_, nullptr, 0, 64);
}

void PackageHasher::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  crypto_hash_sha256_update(&sha_, p, size);
  crypto_generichash_update(&blake_, p, size);
}

// Finalising consumes both states, so call this once and do not call update afterwards.
PackageDigests PackageHasher::finish() {
  PackageDigests d;
  crypto_hash_sha256_final(&sha_, d.sha256.data());
  crypto_generichash_final(&blake_, d.blake2b.data(), d.blake2b.size());
  return d;
}

PackageDigests digest_bytes(std::span<const unsigned char> bytes) {
  PackageHasher h;
  h.update(bytes.data(), bytes.size());
  return h.finish();
}

std::variant<PackageDigests, std::string> digest_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return system_text(errno);
  PackageHasher h;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes count. Hashing
    // gcount() bytes before the loop tests the stream again keeps that tail in the digest.
    h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // End of file also ends the loop, so only the bad bit marks a read error; the stream carries no
  // error number, hence the fixed EIO.
  if (in.bad()) return system_text(EIO);
  return h.finish();
}

// Two lowercase digits per byte, high half first: 0x0A becomes "0a". digest_matches relies on the
// lowercase form.
std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

bool digest_matches(std::string_view expected, const std::array<unsigned char, 32>& actual) {
  std::string_view e = trim(expected);
  constexpr std::string_view prefix = "sha256:";
  while (e.substr(0, prefix.size()) == prefix) e.remove_prefix(prefix.size());
  // The prefix was compared before lowering, so "SHA256:" is not stripped and the comparison
  // fails. An empty expected value fails as well, as the actual text has 64 digits.
  std::string lowered(e);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered == to_hex(actual);
}

// ---- download ----------------------------------------------------------------------------

std::variant<DownloadedPackage, std::string> download_verified(
    const Config& config, const std::string& url, std::string_view expected_sha256,
    const std::function<void(std::uint64_t received)>& received) {
  auto created = PrivateFile::create(config.temp_dir, "ferrovan-update-" + std::to_string(::getpid()) + ".tar.gz");
  if (auto* e = std::get_if<std::string>(&created)) return *e;
  DownloadedPackage pkg{std::move(std::get<PrivateFile>(created)), 0, {}};

  PackageHasher hasher;
  std::optional<std::string> write_error;
  http::Request req;
  req.url = url;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadLimit);
  // The sink refers to locals of this function, so it must not run after http::send has returned.
  // A piece is hashed and counted only after its write succeeded.
  req.body_sink = [&](std::string_view piece) {
    if (auto e = pkg.archive.write(piece.data(), piece.size())) {
      write_error = std::move(e);
      return false;
    }
    hasher.update(piece.data(), piece.size());
    pkg.size += piece.size();
    if (received) received(pkg.size);
    return true;
  };
  // The status is not examined: an error page fails the size or digest check.
  auto result = http::send(req);
  // Looked at before the transport result, so that a disk error is reported as itself and not as
  // whatever the refused piece made of the request.
  if (write_error) return *write_error;
  if (auto* e = std::get_if<http::Error>(&result)) return e->text();
  if (auto e = pkg.archive.close()) return *e;

  if (pkg.size < kMinimumPackageSize) return std::string(text::kTooSmall);
  pkg.digests = hasher.finish();
  if (!digest_matches(expected_sha256, pkg.digests.sha256)) return std::string(text::kDigestMismatch);
  return pkg;
}

// ---- signature ---------------------------------------------------------------------------

namespace {

// The signature check; on success `comment` holds the trusted comment the global signature
// covers.
std::optional<std::string> check_signature(const std::array<unsigned char, 64>& blake2b,
                                           std::string_view signature_base64, std::string_view public_key,
                                           std::string& comment) {
  // Base64 is applied twice: this layer wraps the entire four-line file, and parse_signature_file
  // decodes the signature lines inside it.
  auto decoded = base64_decode(trim(signature_base64));
  if (auto* e = std::get_if<std::string>(&decoded)) return text::kSignatureBase64 + *e;
  const auto& bytes = std::get<std::vector<unsigned char>>(decoded);
  const std::string_view sig_text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto at = tessel::strings::utf8_error(sig_text))
    return text::kSignatureUtf8 + ("invalid UTF-8 at byte " + std::to_string(*at));
  auto parsed = parse_signature_file(sig_text);
  if (auto* e = std::get_if<std::string>(&parsed)) return text::kSignatureParse + *e;
  const auto& sig = std::get<SignatureFile>(parsed);
  auto key = parse_public_key(public_key);
  if (auto* e = std::get_if<std::string>(&key)) return text::kPublicKey + *e;
  const auto& pk = std::get<PublicKey>(key);

  // Legacy signatures ("Ed") sign the raw file; only the pre-hashed kind is accepted.
  const bool prehashed = sig.algorithm[1] == 'D';
  if (!prehashed || sig.key_id != pk.key_id ||
      crypto_sign_verify_detached(sig.signature.data(), blake2b.data(), blake2b.size(), pk.key.data()) != 0)
    return std::string(text::kSignatureInvalid);
  // The text after "trusted comment: " is appended to the raw signature without the prefix: a
  // 40-byte comment gives 104 bytes to verify.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), pk.key.data()) != 0)
    return std::string(text::kSignatureInvalid);
  // Set only once both signatures hold, so a caller never receives an unverified comment.
  comment = sig.trusted_comment;
  return std::nullopt;
}

constexpr std::string_view kReleaseWord = "TESSEL";
constexpr std::string_view kFilePrefix = "file:";

bool version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '+' || c == '_';
}

}  // namespace

// Accepts, for example, "TESSEL 1.2.0 linux-x86_64 file:a.tar.gz". Splitting at single spaces
// means a doubled space yields an empty field and a file name containing a space yields a fifth
// one; both are refused.
std::variant<SignedRelease, std::string> parse_trusted_comment(std::string_view comment) {
  // Made by an older release script (minisign's default "timestamp:…<tab>file:…" or any other
  // text): no version is vouched for.
  if (comment.substr(0, kReleaseWord.size() + 1) != std::string(kReleaseWord) + " ")
    return std::string(text::kSignedNoVersion);
  for (const char c : comment)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::string("a control character");
  std::vector<std::string_view> fields;
  for (std::string_view rest = comment;;) {
    const auto space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (fields.size() != 4) return std::string("not four fields separated by single spaces");
  const std::string_view version = fields[1], platform = fields[2], file = fields[3];
  if (version.empty() || platform.empty()) return std::string("an empty field");
  if (version.size() > kMaxSignedVersion || platform.size() > kMaxSignedVersion)
    return std::string("a field is too long");
  if (!std::all_of(version.begin(), version.end(), version_char) ||
      !std::all_of(platform.begin(), platform.end(), version_char))
    return std::string("a field has other signs");
  if (file.substr(0, kFilePrefix.size()) != kFilePrefix || file.size() == kFilePrefix.size())
    return std::string("no file name");
  return SignedRelease{std::string(version), std::string(platform), std::string(file.substr(kFilePrefix.size()))};
}

// Proves only that the key signed this digest; the signed version and platform are dropped.
// verify_release is the variant that compares them.
std::optional<std::string> verify_signature(const std::array<unsigned char, 64>& blake2b,
                                            std::string_view signature_base64, std::string_view public_key) {
  std::string comment;
  return check_signature(blake2b, signature_base64, public_key, comment);
}

std::optional<std::string> verify_signature(std::span<const unsigned char> package,
                                            std::string_view signature_base64, std::string_view public_key) {
  return verify_signature(digest_bytes(package).blake2b, signature_base64, public_key);
}

// The comparisons are exact text matches, so "v1.2.0" does not equal "1.2.0". They stop a
// genuinely signed package from being installed under another version's offer: signed 1.2.0,
// offered as 1.3.0, is refused.
std::variant<SignedRelease, std::string> verify_release(const std::array<unsigned char, 64>& blake2b,
                                                         std::string_view signature_base64,
                                                         std::string_view public_key, std::string_view offered,
                                                         std::string_view platform) {
  std::string comment;
  if (auto e = check_signature(blake2b, signature_base64, public_key, comment)) return *e;
  auto parsed = parse_trusted_comment(comment);
  if (auto* e = std::get_if<std::string>(&parsed))
    return *e == text::kSignedNoVersion ? *e : text::kSignedUnreadable + *e;
  auto& release = std::get<SignedRelease>(parsed);
  if (release.version != offered)
    return text::kSignedVersionHead + release.version + text::kSignedVersionTail;
  if (release.platform != platform)
    return text::kSignedPlatformHead + release.platform + text::kSignedPlatformMiddle + std::string(platform) +
           text::kSignedTail;
  return release;
}

}  // namespace tessel::update
