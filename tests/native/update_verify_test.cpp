// Package download and verification: size, SHA-256 forms, private archive file, and Minisign
// signatures made at test time by the minisign tool.
#include "support/http_server.h"
#include "support/update_kit.h"
#include "update/texts.h"
#include "update/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// Strict decoding: ignored characters and the end pointer are both null, so a stray character
// anywhere makes the call fail and the helper throws instead of returning a partial result.
std::string decode64(const std::string& text) {
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
  // large enough; it is cut to the real length afterwards.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64 in test");
  out.resize(len);
  return out;
}

// The newline ends a line and is dropped, so a final newline adds no empty entry: "a\nb\n" gives
// two lines. A carriage return would stay in its line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Puts the line end after the last line too, so it undoes split_lines for text that ends with a
// newline. With "\r\n" it builds the CRLF variant of a signature file.
std::string join_lines(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

// Flips one bit of the bytes behind a Base64 line.
std::string flip_base64(const std::string& line, std::size_t byte) {
  std::string raw = decode64(line);
  // The length stays the same, so only the content is wrong, not the format. An offset past the
  // decoded bytes throws from at().
  raw.at(byte) = static_cast<char>(raw.at(byte) ^ 0x01);
  return test::base64(raw);
}

// A view without a copy: the string has to outlive the span, so pass a named string and keep it
// unchanged during the call.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Signs one package with real keys, then changes one input per row, so that a refusal can be
// traced to that change. The same rows separate input that cannot be read (Base64, UTF-8, parse,
// key) from input that is well formed but does not verify.
TEST(UpdateSignature, MinisignSignatures) {
  test::TempTree tree;
  const test::Signer signer, stranger;
  const std::string package = test::random_bytes(4096);
  test::write_file(tree / "package.tar.gz", package);
  const std::string good = signer.sign(tree / "package.tar.gz");
  const std::string legacy = signer.sign(tree / "package.tar.gz", true);
  const std::string by_stranger = stranger.sign(tree / "package.tar.gz");
  auto lines = split_lines(good);
  ASSERT_EQ(lines.size(), 4u) << good;
  // The two letters are the algorithm: "ED" signs a hash of the file, "Ed" the file itself. The
  // legacy row depends on this difference, as both signatures come from the same key.
  ASSERT_EQ(decode64(lines[1]).substr(0, 2), "ED") << "minisign signs pre-hashed by default";

  std::string flipped_package = package;
  // Changes one bit at offset 1000 of 4096, so the size still matches and only the content
  // differs.
  flipped_package[1000] = static_cast<char>(flipped_package[1000] ^ 0x40);
  // Works on a copy of the good lines, so each row starts from an unaltered signature and changes
  // exactly one line.
  auto with_line = [&](std::size_t i, const std::string& replacement) {
    auto l = lines;
    l[i] = replacement;
    return join_lines(l);
  };
  // Same key identifier, different key.
  const std::string twisted_key = flip_base64(signer.public_key(), 20);

  const std::string invalid = text::kSignatureInvalid;
  struct Case {
    const char* name;
    std::string package;
    std::string signature_b64;
    std::string public_key;
    std::optional<std::string> error;  // exact text, or a prefix when it ends in ": "
  };
  // The byte offsets are chosen to miss the headers. A decoded key is 2 bytes of algorithm, 8 of
  // identifier and 32 of key, so byte 20 is key material and the identifier still matches. A
  // decoded signature line has the same first 10 bytes and then 64 of signature, so byte 40 is in
  // the signature. The algorithm "Ed" is read but refused as invalid, while "XY" is a parse error.
  // Ten Base64 characters are no multiple of four, so that row lacks its padding.
  const Case cases[] = {
      {"pre-hashed signature", package, test::base64(good), signer.public_key(), std::nullopt},
      {"white space around the Base64", package, "\n  " + test::base64(good) + " \n", " " + signer.public_key() + "\n",
       std::nullopt},
      {"CRLF line ends", package, test::base64(join_lines(lines, "\r\n")), signer.public_key(), std::nullopt},
      {"legacy signature over the raw file", package, test::base64(legacy), signer.public_key(), invalid},
      {"signed by another key", package, test::base64(by_stranger), signer.public_key(), invalid},
      {"other key, same key identifier", package, test::base64(good), twisted_key, invalid},
      {"flipped byte in the package", flipped_package, test::base64(good), signer.public_key(), invalid},
      {"flipped byte in the signature", package, test::base64(with_line(1, flip_base64(lines[1], 40))),
       signer.public_key(), invalid},
      {"changed trusted comment", package,
       test::base64(with_line(2, lines[2].substr(0, lines[2].size() - 1) + "X")), signer.public_key(), invalid},
      {"flipped byte in the global signature", package, test::base64(with_line(3, flip_base64(lines[3], 7))),
       signer.public_key(), invalid},
      {"bad Base64", package, "not*base64", signer.public_key(), text::kSignatureBase64},
      {"Base64 without padding", package, test::base64(good).substr(0, 10), signer.public_key(),
       text::kSignatureBase64},
      {"not UTF-8", package, test::base64("untrusted comment: \xff\xfe\n"), signer.public_key(), text::kSignatureUtf8},
      {"UTF-16 surrogate in UTF-8 form", package, test::base64("\xed\xa0\x80"), signer.public_key(),
       text::kSignatureUtf8},
      {"not a signature file", package, test::base64("hello, world\n"), signer.public_key(), text::kSignatureParse},
      {"signature line of the wrong size", package, test::base64(with_line(1, test::base64("EDabcdefgh"))),
       signer.public_key(), text::kSignatureParse},
      {"unknown algorithm", package,
       test::base64(with_line(1, test::base64("XY" + decode64(lines[1]).substr(2)))), signer.public_key(),
       text::kSignatureParse},
      {"public key not Base64", package, test::base64(good), "RWQ!!", text::kPublicKey},
      {"public key of the wrong size", package, test::base64(good), test::base64("Ed12345678"), text::kPublicKey},
      {"no public key configured", package, test::base64(good), " ", std::string(text::kPublicKey) + "no update public key is configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = verify_signature(bytes_of(c.package), c.signature_b64, c.public_key);
    if (!c.error) {
      // The message is evaluated only when the check fails, and then there is a text to
      // dereference.
      EXPECT_EQ(got, std::nullopt) << *got;
    } else if (c.error->ends_with(": ")) {
      ASSERT_TRUE(got);
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the text comes from an underlying library and is not pinned.
      EXPECT_EQ(got->rfind(*c.error, 0), 0u) << *got;
      EXPECT_GT(got->size(), c.error->size()) << "the underlying error follows the prefix";
    } else {
      // Compares two optionals, so an unexpected success shows up as a failed check without
      // dereferencing an empty value. The row without a configured key ends up here, since its
      // expected text goes on after the prefix.
      EXPECT_EQ(got, c.error);
    }
  }
}

// The trusted comment the release script writes: "TESSEL <version> <platform> file:<name>".
TEST(UpdateSignature, TrustedCommentForm) {
  // Exactly at the limit, which must pass; the overlong row appends one more "9" to go one past
  // it.
  const std::string longest(kMaxSignedVersion, '9');
  struct Case {
    const char* name;
    std::string comment;
    std::optional<SignedRelease> release;  // none: refused
    std::string reason;                    // the exact reason, when it matters
  };
  // The expected reasons also fix the order of the checks. Minisign's own comment contains tabs
  // but is reported as having no version, so the leading word is checked before control
  // characters. "TESSEL 0.1.80\tlinux-x86_64 file:p" has a field too few as well, yet the control
  // character is reported, so that check comes before the fields are counted.
  const Case cases[] = {
      {"release script", "TESSEL 0.1.80 linux-x86_64 file:tessel-0.1.80-linux-x86_64.tar.gz",
       SignedRelease{"0.1.80", "linux-x86_64", "tessel-0.1.80-linux-x86_64.tar.gz"}, ""},
      {"pre-release version", "TESSEL 1.2.3-rc.1+b7 macos file:Tessel.tar.gz",
       SignedRelease{"1.2.3-rc.1+b7", "macos", "Tessel.tar.gz"}, ""},
      {"longest version", "TESSEL " + longest + " linux-aarch64 file:p", SignedRelease{longest, "linux-aarch64", "p"},
       ""},
      {"minisign's own comment", "timestamp:1700000000\tfile:tessel.tar.gz\thashed", std::nullopt,
       text::kSignedNoVersion},
      {"minisign's comment without the tab", "timestamp:1700000000 file:tessel.tar.gz", std::nullopt,
       text::kSignedNoVersion},
      {"other word first", "tessel 0.1.80 linux-x86_64 file:p", std::nullopt, text::kSignedNoVersion},
      {"empty", "", std::nullopt, text::kSignedNoVersion},
      {"two spaces after the word", "TESSEL  0.1.80 linux-x86_64 file:p", std::nullopt, ""},
      {"two spaces inside", "TESSEL 0.1.80  linux-x86_64 file:p", std::nullopt, ""},
      {"leading space", " TESSEL 0.1.80 linux-x86_64 file:p", std::nullopt, ""},
      {"trailing space", "TESSEL 0.1.80 linux-x86_64 file:p ", std::nullopt, ""},
      {"line break", "TESSEL 0.1.80\nlinux-x86_64 file:p", std::nullopt, "a control character"},
      {"carriage return after the version", "TESSEL 0.1.80\r linux-x86_64 file:p", std::nullopt,
       "a control character"},
      {"tab for a space", "TESSEL 0.1.80\tlinux-x86_64 file:p", std::nullopt, "a control character"},
      {"overlong version", "TESSEL " + longest + "9 linux-x86_64 file:p", std::nullopt, "a field is too long"},
      {"overlong platform", "TESSEL 0.1.80 linux-" + longest + " file:p", std::nullopt, "a field is too long"},
      {"version with a slash", "TESSEL 0.1.80/../1 linux-x86_64 file:p", std::nullopt, "a field has other signs"},
      {"version not ASCII", "TESSEL 0.1.８0 linux-x86_64 file:p", std::nullopt, "a field has other signs"},
      {"no version", "TESSEL linux-x86_64 file:p", std::nullopt, ""},
      {"no file", "TESSEL 0.1.80 linux-x86_64", std::nullopt, ""},
      {"file without a name", "TESSEL 0.1.80 linux-x86_64 file:", std::nullopt, "no file name"},
      {"one field too many", "TESSEL 0.1.80 linux-x86_64 file:p extra", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_trusted_comment(c.comment);
    if (c.release) {
      // The streamed get is reached only on failure, when the variant holds the refusal text; on
      // success it would throw.
      ASSERT_TRUE(std::holds_alternative<SignedRelease>(got)) << std::get<std::string>(got);
      const auto& r = std::get<SignedRelease>(got);
      EXPECT_EQ(r.version, c.release->version);
      EXPECT_EQ(r.platform, c.release->platform);
      EXPECT_EQ(r.file, c.release->file);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << std::get<SignedRelease>(got).version;
    // Rows with an empty reason only require a refusal and leave its wording free.
    if (!c.reason.empty()) {
      EXPECT_EQ(std::get<std::string>(got), c.reason);
    }
  }
}

// ---- download ------------------------------------------------------------------------------

class PackageServer {
 public:
  // The handler ignores the request and answers with whatever was set last. It takes the lock
  // because requests may be served on another thread than the test's.
  PackageServer()
      : server_([this](const HttpRequest&) {
          std::lock_guard lock(mu_);
          return HttpReply::make(status_, body_, {{"Content-Type", "application/gzip"}});
        }) {}
  // Takes effect from the next request. Leaving out the status sets it back to 200, even after a
  // row that used 404.
  void set(std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    body_ = std::move(body);
    status_ = status;
  }
  std::string url() const { return server_.origin() + "/dl/package.tar.gz"; }

 private:
  std::mutex mu_;
  std::string body_;
  int status_ = 200;
  // Declared last on purpose of order: members are built top down and destroyed bottom up, so the
  // mutex, body and status exist before the server starts and outlast it.
  HttpServer server_;
};

// A folder that does not exist throws here instead of counting as empty, so a true result also
// shows that the folder itself is still there.
bool empty_folder(const fs::path& p) { return fs::is_empty(p); }

TEST(UpdateDownload, SizeAndDigestForms) {
  PackageServer server;
  const std::string big = test::random_bytes(1'000'000);
  // One byte under the accepted minimum of 1,000,000, while the big body is exactly at it.
  const std::string small = big.substr(0, 999'999);
  const std::string hex = test::sha256_hex(big);
  std::string upper = hex;
  // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
  // pass through unchanged.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string digest;
    std::optional<std::string> error;
  };
  // The outcome depends on size and digest, not on the HTTP status: 404 with the right bytes
  // passes. The short body comes with its own correct digest, so its refusal can only come from
  // the size check. The error page fails both checks and must report the size, which shows that
  // size is tested first.
  const Case cases[] = {
      {"exactly the minimum", big, 200, hex, std::nullopt},
      {"upper case", big, 200, upper, std::nullopt},
      {"sha256: prefix", big, 200, "sha256:" + hex, std::nullopt},
      {"repeated prefix and white space", big, 200, " sha256:sha256:" + upper + "\n", std::nullopt},
      {"error status, right bytes", big, 404, hex, std::nullopt},
      {"wrong digest", big, 200, test::sha256_hex(small), text::kDigestMismatch},
      {"upper-case prefix is not a prefix", big, 200, "SHA256:" + hex, text::kDigestMismatch},
      {"empty digest", big, 200, "", text::kDigestMismatch},
      {"one byte short, before any digest", small, 200, test::sha256_hex(small), text::kTooSmall},
      {"error page", "<html>not found</html>", 404, hex, text::kTooSmall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so the check for leftovers cannot see files from an earlier row.
    test::TempTree tree;
    Config config;
    config.temp_dir = tree.path();
    server.set(c.body, c.status);
    auto r = download_verified(config, server.url(), c.digest);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r));
      EXPECT_EQ(std::get<std::string>(r), *c.error);
      EXPECT_TRUE(empty_folder(tree.path())) << "nothing is left in the temporary folder";
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<DownloadedPackage>(r)) << std::get<std::string>(r);
    // A reference into r: the archive stays owned by the result, so its file is still on disk for
    // the read below.
    auto& pkg = std::get<DownloadedPackage>(r);
    EXPECT_EQ(pkg.size, c.body.size());
    // Hashes the body held in memory, independently of the download, to compare both digests with
    // those the download reported.
    const auto expected = digest_bytes(bytes_of(c.body));
    EXPECT_EQ(pkg.digests.sha256, expected.sha256);
    EXPECT_EQ(pkg.digests.blake2b, expected.blake2b);
    EXPECT_EQ(test::read_file(pkg.archive.path()), c.body);
  }
}

TEST(UpdateDownload, ArchiveIsPrivateAndGoesAway) {
  PackageServer server;
  const std::string body = test::random_bytes(1'200'000);
  server.set(body);
  test::TempTree tree;
  Config config;
  config.temp_dir = tree.path();
  // Kept outside the block so that the path can still be checked after the results that own the
  // folder are destroyed.
  fs::path folder;
  {
    auto r = download_verified(config, server.url(), test::sha256_hex(body));
    ASSERT_TRUE(std::holds_alternative<DownloadedPackage>(r)) << std::get<std::string>(r);
    const auto& pkg = std::get<DownloadedPackage>(r);
    folder = pkg.archive.folder();
    EXPECT_EQ(folder.parent_path(), tree.path());
    // The name depends only on the process id, so two downloads of one process would collide if
    // they shared a folder.
    EXPECT_EQ(pkg.archive.path(), folder / ("ferrovan-update-" + std::to_string(::getpid()) + ".tar.gz"));
    struct stat d {}, f {};
    // lstat does not follow symbolic links, so a link to a folder or file would fail the type
    // checks below.
    ASSERT_EQ(::lstat(folder.c_str(), &d), 0);
    ASSERT_EQ(::lstat(pkg.archive.path().c_str(), &f), 0);
    EXPECT_TRUE(S_ISDIR(d.st_mode));
    // The mask 07777 includes the set-id and sticky bits, so the mode has to be exactly 0700 with
    // no extra bit.
    EXPECT_EQ(d.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISREG(f.st_mode));
    EXPECT_EQ(f.st_mode & 07777, 0600u);
    EXPECT_EQ(f.st_uid, ::geteuid());

    // A second download of the same process gets a folder of its own.
    auto again = download_verified(config, server.url(), test::sha256_hex(body));
    ASSERT_TRUE(std::holds_alternative<DownloadedPackage>(again));
    EXPECT_NE(std::get<DownloadedPackage>(again).archive.folder(), folder);
  }
  EXPECT_FALSE(fs::exists(folder));
  // Covers the second download too, whose folder was not recorded by name.
  EXPECT_TRUE(empty_folder(tree.path()));
}

TEST(UpdateDownload, TransportAndFileFailures) {
  test::TempTree tree;
  Config config;
  config.temp_dir = tree.path();
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/p.tar.gz";
  // The digest "00" could match no package, but no row here gets that far: each error must come
  // from an earlier step.
  auto r = download_verified(config, closed, "00");
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "error sending request for url (" + closed + ")");

  // A body cut short is a read failure of the HTTP client.
  HttpServer cut([](const HttpRequest&) {
    // Promises 2,000,000 bytes and sends 1000. The expected text is the client's read error, not
    // the one for a package that is too small.
    return HttpReply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + std::string(1000, 'x'));
  });
  r = download_verified(config, cut.origin() + "/p", "00");
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "error decoding response body");

  // No temporary folder to make the private folder in: the system's text.
  config.temp_dir = tree / "missing";
  // Uses the closed port again, yet the folder's error is expected, so the private folder must be
  // made before the request is sent.
  r = download_verified(config, closed, "00");
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "No such file or directory");
  // Checks all three failures at once: no private folder is left over, and the missing temporary
  // folder was not created either.
  EXPECT_TRUE(empty_folder(tree.path()));
}

}  // namespace
}  // namespace tessel::update
