// Update manifest, installed floor and check_update against a loopback manifest server.
#include "support/http_server.h"
#include "support/update_kit.h"
#include "update/log.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// Serves one manifest at /updates/latest.json with a status of the test's choosing.
class ManifestServer {
 public:
  // The handler captures `this` and reads the members under the lock on every request, so a test
  // can change the reply after the server is up. The object must stay where it was built, since a
  // copy would leave the handler pointing at the old one.
  ManifestServer()
      : server_([this](const HttpRequest& r) {
          std::lock_guard lock(mu_);
          // A prefix match, because fetched URLs carry a query: `/updates/latest.json?t=...` and
          // `/updates/latest.json?channel=beta&t=...` both get the manifest, while another path
          // gets 404 with no body.
          if (r.target.rfind("/updates/latest.json", 0) == 0) return HttpReply::make(status_, body_);
          return HttpReply::make(404, "");
        }) {}
  // Body and status change under one lock, so a request never sees the new body with the old
  // status. Leaving out the status sets it back to 200, even after an earlier 503.
  void set(std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    body_ = std::move(body);
    status_ = status;
  }
  std::string url() const { return server_.origin() + "/updates/latest.json"; }
  HttpServer& server() { return server_; }

 private:
  std::mutex mu_;
  std::string body_ = "{}";
  int status_ = 200;
  // Declared last on purpose: members are built in this order and destroyed in reverse, so the
  // mutex, body and status that the handler uses exist before the server starts and outlive it.
  HttpServer server_;
};

// Only builds paths: the configuration folder is not created here, and `exe_path` stays at its
// default. A test that checks a Linux layout has to set `exe_path` itself.
Config config_for(const test::TempTree& tree, const std::string& manifest_url, const std::string& layout) {
  Config c;
  c.version = "0.1.73";
  c.bundle_id = "com.example.tessel";
  c.update_manifest_url = manifest_url;
  c.config_dir = tree / "config/com.example.tessel";
  c.temp_dir = tree.path();
  c.update_layout = layout;
  return c;
}

// A portable folder (<unit>/bin/tessel beside the marker) in the tree; answers the executable.
fs::path portable_exe(const test::TempTree& tree, const Config& config) {
  // The marker's name comes from the bundle id, here `com.example.tessel.portable`, and it lies
  // beside `bin`, not in it. Config must therefore have its final `bundle_id` before this is
  // called.
  const fs::path unit = tree / "apps/tessel";
  test::write_file(unit / "bin/tessel", "x", true);
  test::write_file(unit / (config.bundle_id + ".portable"), "");
  return unit / "bin/tessel";
}

// Both triples are bare members without braces, to be spliced in after `{"version":"...",` and
// closed with `}`. The mac one uses prefixed keys and the portable one plain keys, so one manifest
// can hold both.
const char* kMacTriple = R"("mac":"https://u.example/m.tar.gz","macSha256":"ab","macSignature":"c2ln")";
const char* kPortableTriple = R"("url":"https://u.example/p.tar.gz","sha256":"cd","signature":"c2ln")";

// ---- installed floor -----------------------------------------------------------------------

TEST(UpdateFloor, ReadAndInitialise) {
  // `answer` and `after` are separate because reading trims but does not rewrite: a file holding `
  // 0.1.75\n` answers `0.1.75` and keeps its white space. Only a missing or blank file is filled
  // with the current version.
  struct Case {
    const char* name;
    std::optional<std::string> file;  // content before; none: no file
    std::string answer;
    std::string after;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "0.1.73", "0.1.73"},
      {"only a line break", "\n", "0.1.73", "0.1.73"},
      {"white space", " \t\r\n ", "0.1.73", "0.1.73"},
      {"a floor with white space", "  0.1.75\n", "0.1.75", "  0.1.75\n"},
      {"an older floor", "0.1.70", "0.1.70", "0.1.70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempTree tree;
    const Config config = config_for(tree, "", "");
    const fs::path file = config.config_dir / "installed_version_floor";
    // In the row without a file nothing here creates the configuration folder either, so reading
    // the floor back afterwards also shows that `installed_floor` made the folder.
    if (c.file) test::write_file(file, *c.file);
    EXPECT_EQ(installed_floor(config, "0.1.73"), c.answer);
    EXPECT_EQ(test::read_file(file), c.after);
  }
}

TEST(UpdateFloor, UnusableFolderFallsBackToCurrentAndWarns) {
  test::TempTree tree;
  // A regular file in the place of a parent folder makes creating the configuration folder below
  // it fail, whatever rights the test runs with.
  test::write_file(tree / "occupied", "a file where a folder should be");
  struct Case {
    const char* name;
    fs::path config_dir;
  };
  const Case cases[] = {
      {"folder below a file", tree / "occupied/com.example.tessel"},
      {"no folder at all", fs::path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = config_for(tree, "", "");
    config.config_dir = c.config_dir;
    // A new capture for each row, so a warning logged for the first folder cannot satisfy the
    // check for the second.
    test::LogCapture log(floor_log());
    EXPECT_EQ(installed_floor(config, "0.1.73"), "0.1.73");
    bump_installed_floor(config, "0.1.80");  // must not throw or create anything
    EXPECT_NE(log.text().find("warning installed floor: no usable configuration folder"), std::string::npos)
        << log.text();
  }
  EXPECT_EQ(test::read_file(tree / "occupied"), "a file where a folder should be");

  // The floor file's place taken by a folder: unreadable and unwritable.
  Config config = config_for(tree, "", "");
  // Here the configuration folder itself is usable and only the file cannot be opened, so the
  // expected warning is the one about writing, not the one about the folder. The current version
  // is still the answer.
  fs::create_directories(config.config_dir / "installed_version_floor");
  test::LogCapture log(floor_log());
  EXPECT_EQ(installed_floor(config, "0.1.73"), "0.1.73");
  EXPECT_NE(log.text().find("warning installed floor: cannot write"), std::string::npos) << log.text();
}

TEST(UpdateFloor, BumpWritesTheWholeFileAndCreatesTheFolder) {
  test::TempTree tree;
  Config config = config_for(tree, "", "");
  config.config_dir = tree / "deep/er/com.example.tessel";
  // Asking for the path is what creates the nested folders, which is checked before any floor is
  // written. If the variant held its other alternative, `std::get` would throw and fail the test.
  ASSERT_EQ(std::get<fs::path>(installed_floor_path(config)), config.config_dir / "installed_version_floor");
  EXPECT_TRUE(fs::is_directory(config.config_dir));

  bump_installed_floor(config, "0.1.80");
  EXPECT_EQ(test::read_file(config.config_dir / "installed_version_floor"), "0.1.80");
  // Written over `0.1.80` without truncation, `0.1.9` would read back as `0.1.90`. The value is
  // also the lower version, so this shows that a bump stores what it is given without comparing.
  bump_installed_floor(config, "0.1.9");  // shorter: the old content does not linger
  EXPECT_EQ(test::read_file(config.config_dir / "installed_version_floor"), "0.1.9");
  // The stored floor is returned even though it is below the version passed in: 0.1.9 is not
  // raised to 0.1.73.
  EXPECT_EQ(installed_floor(config, "0.1.73"), "0.1.9");
}

// ---- manifest ------------------------------------------------------------------------------

TEST(UpdateManifest, ParseErrors) {
  struct Case {
    const char* body;
    // Compared as a prefix, since the JSON library appends its own details to parse errors. The
    // messages for missing fields and wrong types name the key, so a bad `macSha256` is reported
    // even when `version` is fine.
    std::string error_start;
  };
  const Case cases[] = {
      {"<html>502 Bad Gateway</html>", "[json.exception.parse_error.101] parse error at line 1, column 1"},
      {"", "[json.exception.parse_error.101]"},
      {R"({"mac":"x"})", "missing field `version`"},
      {R"({"version":173})", "invalid type: integer `173`, expected a string for key `version`"},
      {R"({"version":"1","macSha256":false})", "invalid type: boolean `false`, expected a string for key `macSha256`"},
      {R"(["version"])", "invalid type: sequence, expected an update manifest object"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.body);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.body;
    EXPECT_EQ(std::get<std::string>(r).rfind(c.error_start, 0), 0u) << std::get<std::string>(r);
  }
  // Unknown keys and nulls are ignored.
  auto ok = parse_manifest(R"({"version":"1.0","notes":{"a":1},"mac":null})");
  ASSERT_TRUE(std::holds_alternative<UpdateManifest>(ok));
  EXPECT_EQ(std::get<UpdateManifest>(ok).version, "1.0");
  EXPECT_FALSE(std::get<UpdateManifest>(ok).mac.url);
}

TEST(UpdateManifest, PlatformArtifactByLayout) {
  // The key depends on the processor the test is built for, so the manifests with a processor
  // entry are put together at run time.
  const std::string arch = linux_manifest_key();
  struct Case {
    const char* name;
    std::string manifest;
    std::optional<std::string> mac_url, linux_url;
  };
  // Each manifest must parse, even with `[1]` as the processor entry. The presence of that entry
  // decides: a complete one replaces the top-level triple (`a` instead of `p.tar.gz`), and a
  // broken one yields nothing instead of falling back to it.
  const Case cases[] = {
      {"mac only", std::string(R"({"version":"1",)") + kMacTriple + "}", "https://u.example/m.tar.gz", std::nullopt},
      {"portable only", std::string(R"({"version":"1",)") + kPortableTriple + "}", std::nullopt,
       "https://u.example/p.tar.gz"},
      {"mac without signature", R"({"version":"1","mac":"m","macSha256":"s"})", std::nullopt, std::nullopt},
      {"processor entry wins", std::string(R"({"version":"1",)") + kPortableTriple + R"(,")" + arch +
                                   R"(":{"url":"a","sha256":"b","signature":"c"}})",
       std::nullopt, "a"},
      {"incomplete processor entry offers nothing", std::string(R"({"version":"1",)") + kPortableTriple + R"(,")" +
                                                        arch + R"(":{"url":"a"}})",
       std::nullopt, std::nullopt},
      {"malformed processor entry offers nothing", std::string(R"({"version":"1",)") + kPortableTriple + R"(,")" +
                                                       arch + R"(":[1]})",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_manifest(c.manifest);
    // The streamed `std::get<std::string>` is evaluated only when the assertion fails, that is,
    // when the variant does hold the error text. On success it would throw.
    ASSERT_TRUE(std::holds_alternative<UpdateManifest>(parsed)) << std::get<std::string>(parsed);
    const auto& m = std::get<UpdateManifest>(parsed);
    auto mac = platform_artifact(m, Layout::MacBundle);
    auto lin = platform_artifact(m, Layout::LinuxPortable);
    EXPECT_EQ(mac ? std::optional(mac->url) : std::nullopt, c.mac_url);
    EXPECT_EQ(lin ? std::optional(lin->url) : std::nullopt, c.linux_url);
  }
}

TEST(UpdateManifest, FetchAddsCacheBusterAndNoCacheHeaders) {
  ManifestServer ms;
  ms.set(R"({"version":"9.9.9"})");
  test::TempTree tree;
  using namespace std::chrono;
  for (const std::string& suffix : {std::string(), std::string("?channel=beta")}) {
    SCOPED_TRACE(suffix);
    // The time is taken in milliseconds on both sides of the fetch, so the `t` value must lie
    // between them. The bounds are inclusive because the whole exchange can fit into one
    // millisecond.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    auto r = fetch_manifest(config_for(tree, ms.url() + suffix, ""));
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(std::holds_alternative<UpdateManifest>(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<UpdateManifest>(r).version, "9.9.9");
    // Requests add up over both passes, so the last one belongs to this fetch. There is at least
    // one, as the assertion above has already seen the served version.
    const auto got = ms.server().requests().back();
    // The timestamp opens the query when there is none and joins an existing one: `?t=` against
    // `?channel=beta&t=`. What follows this prefix is the number parsed below.
    const std::string head = "/updates/latest.json" + (suffix.empty() ? std::string("?t=") : suffix + "&t=");
    ASSERT_EQ(got.target.rfind(head, 0), 0u) << got.target;
    const long long t = std::stoll(got.target.substr(head.size()));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_EQ(got.header("cache-control"), "no-cache");
    EXPECT_EQ(got.header("pragma"), "no-cache");
  }
}

// The status code plays no part: a valid manifest sent with 503 is accepted, and an HTML page sent
// with 502 fails as a JSON parse error, not as an HTTP error.
TEST(UpdateManifest, FetchUsesTheBodyWhateverTheStatus) {
  ManifestServer ms;
  test::TempTree tree;
  const Config config = config_for(tree, ms.url(), "macos");

  ms.set(std::string(R"({"version":"0.1.80",)") + kMacTriple + "}", 503);
  auto r = fetch_manifest(config);
  ASSERT_TRUE(std::holds_alternative<UpdateManifest>(r)) << std::get<std::string>(r);
  EXPECT_EQ(std::get<UpdateManifest>(r).version, "0.1.80");

  ms.set("<html><body>Bad Gateway</body></html>", 502);
  const Answer a = check_update(config);
  ASSERT_FALSE(a.is_ok());
  EXPECT_EQ(a.error().rfind("[json.exception.parse_error.101] parse error at line 1, column 1", 0), 0u) << a.error();

  // Nothing listens on this port, so the request itself fails. The message quotes the URL with its
  // cache buster, which is why the comparison stops at `?t=`.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/m.json";
  const Answer down = check_update(config_for(tree, closed, "macos"));
  ASSERT_FALSE(down.is_ok());
  EXPECT_EQ(down.error().rfind("error sending request for url (" + closed + "?t=", 0), 0u) << down.error();
}

TEST(UpdateCheck, OffersOnlyWhatIsNewerThanVersionAndFloor) {
  ManifestServer ms;
  struct Case {
    const char* name;
    std::string layout;
    std::string running;
    std::optional<std::string> floor;
    std::string manifest;
    // JSON null means there is nothing to offer. Otherwise the answer is the version string as the
    // manifest spells it, so ` v0.1.74 ` comes back with its padding and `v` although the
    // comparison ignores both.
    json answer;
  };
  const std::string mac80 = std::string(R"({"version":"0.1.80",)") + kMacTriple + "}";
  // An offer must beat both numbers: 0.1.75 is newer than the running 0.1.73 but equals the floor,
  // and 0.1.72 is above the floor 0.1.60 but below the running version. It also needs a complete
  // package for the layout, or the answer is null.
  const Case cases[] = {
      {"same as running", "macos", "0.1.73", std::nullopt,
       std::string(R"({"version":"0.1.73",)") + kMacTriple + "}", nullptr},
      {"newer than running, equal to the floor", "macos", "0.1.73", "0.1.75",
       std::string(R"({"version":"0.1.75",)") + kMacTriple + "}", nullptr},
      {"newer than both", "macos", "0.1.73", "0.1.75", mac80, "0.1.80"},
      {"newer than both without macSignature", "macos", "0.1.73", "0.1.75",
       R"({"version":"0.1.80","mac":"m","macSha256":"s"})", nullptr},
      {"floor older than running", "macos", "0.1.73", "0.1.60",
       std::string(R"({"version":"0.1.72",)") + kMacTriple + "}", nullptr},
      {"leading v and padding", "macos", "v0.1.73", "0.1.73.0", std::string(R"({"version":" v0.1.74 ",)") +
                                                                    kMacTriple + "}", " v0.1.74 "},
      {"linux: portable package", "linux", "0.1.73", std::nullopt,
       std::string(R"({"version":"0.1.80",)") + kPortableTriple + "}", "0.1.80"},
      {"linux: mac package only", "linux", "0.1.73", std::nullopt, mac80, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row, because a check writes the floor file and a leftover floor would
    // change the next row's result.
    test::TempTree tree;
    Config config = config_for(tree, ms.url(), c.layout);
    config.version = c.running;
    // Without the portable folder a Linux check would end in the package manager refusal before
    // any versions were compared.
    if (c.layout == "linux") config.exe_path = portable_exe(tree, config);
    if (c.floor) test::write_file(config.config_dir / "installed_version_floor", *c.floor);
    ms.set(c.manifest);
    // Checking does not raise the floor: after 0.1.80 has been offered, a floor of 0.1.75 is still
    // 0.1.75.
    const Answer a = check_update(config);
    ASSERT_TRUE(a.is_ok()) << a.error();
    EXPECT_EQ(a.value(), c.answer);
    // The first check leaves the running version as the floor.
    EXPECT_EQ(test::read_file(config.config_dir / "installed_version_floor"), c.floor.value_or(c.running));
  }
}

// A Linux copy that is not a portable folder gets its updates from the package manager: the
// check says so without asking the update host, and an installation is refused the same way.
TEST(UpdateCheck, PackageManagedCopiesAreNeverUpdatedHere) {
  ManifestServer ms;
  // The manifest offers a complete and newer portable package, so the refusals below can only come
  // from where the executable lies.
  ms.set(std::string(R"({"version":"0.1.80",)") + kPortableTriple + "}");
  struct Case {
    const char* name;
    std::function<fs::path(const test::TempTree&, const Config&)> exe;
  };
  const Case cases[] = {
      {"installed under /usr", [](const test::TempTree&, const Config&) { return fs::path("/usr/bin/tessel"); }},
      {"a build tree", [](const test::TempTree& tree, const Config&) {
         test::write_file(tree / "build/src/shell/tessel", "x", true);
         return tree / "build/src/shell/tessel";
       }},
      {"a bin folder without the marker", [](const test::TempTree& tree, const Config&) {
         test::write_file(tree / "home/.local/bin/tessel", "x", true);
         return tree / "home/.local/bin/tessel";
       }},
      {"a marker that is a folder", [](const test::TempTree& tree, const Config& config) {
         const fs::path exe = portable_exe(tree, config);
         // Puts a folder of the same name in place of the marker file: the name being present is
         // not enough, it has to be a file.
         fs::remove(tree / "apps/tessel" / (config.bundle_id + ".portable"));
         fs::create_directories(tree / "apps/tessel" / (config.bundle_id + ".portable"));
         return exe;
       }},
      {"no executable path", [](const test::TempTree&, const Config&) { return fs::path(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempTree tree;
    Config config = config_for(tree, ms.url(), "linux");
    config.exe_path = c.exe(tree, config);
    // The server is shared by all rows, so its request count is noted first and compared after
    // both the check and the installation.
    const std::size_t asked = ms.server().requests().size();
    const Answer checked = check_update(config);
    ASSERT_FALSE(checked.is_ok());
    EXPECT_EQ(checked.error(), text::kPackageManaged);
    const auto installed = install_update(config);
    ASSERT_TRUE(std::holds_alternative<Answer>(installed));
    EXPECT_EQ(std::get<Answer>(installed).error(), text::kPackageManaged);
    EXPECT_EQ(ms.server().requests().size(), asked) << "the update host was not asked";
    // The refusal comes before the floor is touched, unlike a normal first check, which would have
    // created this file.
    EXPECT_FALSE(fs::exists(config.config_dir / "installed_version_floor"));
  }
  // The same path with the marker beside bin/ is a portable folder and is offered the update.
  test::TempTree tree;
  // Counterpart to the rows above: server and manifest are the same, and only the executable's
  // surroundings differ.
  Config config = config_for(tree, ms.url(), "linux");
  config.exe_path = portable_exe(tree, config);
  EXPECT_EQ(check_update(config).value(), "0.1.80");
}

}  // namespace
}  // namespace tessel::update
