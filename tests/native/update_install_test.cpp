// Installation of an update on synthetic installed trees of both layouts (a macOS bundle
// X.app/Contents/MacOS/<exe> and a Linux portable folder <unit>/bin/<exe>), in process and
// through tessel-cli, against a loopback update site with packages signed by minisign.
#include "support/http_server.h"
#include "support/update_kit.h"
#include "update/install.h"
#include "update/lock.h"
#include "update/log.h"
#include "update/swap.h"
#include "update/texts.h"
#include "update/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

constexpr char kExe[] = "tessel";
constexpr char kBundleId[] = "com.example.tessel";

const char* layout_name(Layout l) { return l == Layout::MacBundle ? "macos" : "linux"; }

// Where a unit keeps the text that tells old from new.
fs::path version_file(Layout l, const fs::path& unit) {
  return l == Layout::MacBundle ? unit / "Contents/Resources/version" : unit / "share/version";
}
fs::path exe_in(Layout l, const fs::path& unit) {
  return l == Layout::MacBundle ? unit / "Contents/MacOS" / kExe : unit / "bin" / kExe;
}
std::string marker_name() { return std::string(kBundleId) + ".portable"; }

// A relaunch that records how it was started (its own path first, then its arguments).
std::string recorder_script(const fs::path& record) {
  return "#!/bin/sh\nprintf '%s' \"$TESSEL_REPLACES_PID\" > '" + record.string() + ".pid'\n" +
         "printf '%s\\n' \"$0\" \"$@\" > '" + record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" +
         record.string() + "'\n";
}

// Lays out a unit of `layout` at `unit`, with `version` in its version file.
void make_unit(Layout l, const fs::path& unit, const std::string& version, const fs::path& record,
               const std::string& padding = "") {
  test::write_file(exe_in(l, unit), recorder_script(record), true);
  test::write_file(version_file(l, unit), version);
  if (l == Layout::LinuxPortable) test::write_file(unit / marker_name(), "");
  if (!padding.empty()) test::write_file(unit / "blob", padding);
}

// Every path below `root` with the content of its files, to tell whether anything changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_regular_file() ? test::read_file(e.path()) : std::string(e.is_directory() ? "<dir>" : "<other>");
  }
  return out;
}

// Makes a folder unwritable even for root (immutable attribute); false when the file system
// or the privileges do not allow it.
bool make_immutable(const fs::path& p) {
  if (::geteuid() != 0) {
    fs::permissions(p, fs::perms(0555));
    return true;
  }
  return test::run_process({"chattr", "+i", p.string()}).status == 0;
}

// An installed tree: `<root>/apps/<unit>` plus the Config that points at it.
struct Installation {
  Layout layout;
  test::TempTree tree;
  fs::path parent;
  fs::path unit;
  fs::path record;  // written by the relaunch
  Config config;

  explicit Installation(Layout l, const std::string& parent_rel = "apps") : layout(l) {
    parent = tree / parent_rel;
    unit = parent / (l == Layout::MacBundle ? "Tessel.app" : "tessel");
    record = tree / "relaunched";
    config.version = "0.1.73";
    config.bundle_id = kBundleId;
    config.config_dir = tree / "config" / kBundleId;
    config.temp_dir = tree / "tmp";
    fs::create_directories(config.temp_dir);
    config.exe_path = exe_in(l, unit);
    config.update_layout = layout_name(l);
    if (l == Layout::MacBundle) {
      // Stands in for "/usr/bin/open": records "-n" and the bundle path.
      test::write_file(tree / "open.sh", recorder_script(record), true);
      config.relaunch_command = (tree / "open.sh").string();
    }
  }
  void install_old() { make_unit(layout, unit, "old", record); }

  // A package whose top level holds `entries` built by `fill` in a scratch folder.
  fs::path package(const std::string& name, const std::function<void(const fs::path&)>& fill) {
    const fs::path src = tree / ("src-" + name);
    fs::create_directories(src);
    fill(src);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(src)) entries.push_back(e.path().filename().string());
    const fs::path out = tree / (name + ".tar.gz");
    test::make_archive(out, src, entries);
    return out;
  }
  // A package holding one new unit named `top`.
  fs::path new_package(const std::string& top, const std::string& padding = "") {
    return package("pkg", [&](const fs::path& src) { make_unit(layout, src / top, "new", record, padding); });
  }
  std::string new_top() const { return layout == Layout::MacBundle ? "Tessel 0.1.80.app" : "tessel-0.1.80"; }
  fs::path previous() const { return layout == Layout::MacBundle ? parent / "Tessel.app.old" : parent / "tessel.old"; }
  fs::path staging() const { return parent / (".ferrovan-update-" + std::to_string(::getpid())); }
};

// Copies `archive` into a private file as a download would leave it.
PrivateFile private_copy(const Config& config, const fs::path& archive) {
  auto created = PrivateFile::create(config.temp_dir, "ferrovan-update-" + std::to_string(::getpid()) + ".tar.gz");
  if (!std::holds_alternative<PrivateFile>(created)) throw std::runtime_error(std::get<std::string>(created));
  PrivateFile f = std::move(std::get<PrivateFile>(created));
  const std::string bytes = test::read_file(archive);
  if (f.write(bytes.data(), bytes.size())) throw std::runtime_error("write");
  return f;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The relaunch that the installation must start, as the recorder writes it.
std::vector<std::string> expected_relaunch(const Installation& in) {
  if (in.layout == Layout::MacBundle) return {in.config.relaunch_command, "-n", in.unit.string()};
  return {exe_in(in.layout, in.unit).string()};
}

class UpdateInstall : public ::testing::TestWithParam<Layout> {};

TEST_P(UpdateInstall, SwapsTheUnitAndRelaunches) {
  Installation in(GetParam());
  in.install_old();
  test::write_file(in.previous() / "stale", "left by an earlier attempt");
  PrivateFile archive = private_copy(in.config, in.new_package(in.new_top()));
  const fs::path private_folder = archive.folder();
  test::LogCapture log(updater_log());

  auto r = apply_update(in.config, in.layout, archive);
  ASSERT_TRUE(std::holds_alternative<Installed>(r)) << std::get<std::string>(r);
  EXPECT_EQ(std::get<Installed>(r).unit, in.unit);
  EXPECT_EQ(test::read_file(version_file(in.layout, in.unit)), "new");
  EXPECT_FALSE(fs::exists(in.previous()));
  EXPECT_FALSE(fs::exists(in.staging()));
  EXPECT_FALSE(fs::exists(private_folder));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(in.parent), {}), std::vector<fs::path>{in.unit})
      << "no probe, staging or previous unit is left beside the unit";
  ASSERT_TRUE(test::wait_for_file(in.record));
  EXPECT_EQ(lines_of(test::read_file(in.record)), expected_relaunch(in));
  // The relaunched instance learns which process it replaces, so it can wait for it to end.
  EXPECT_EQ(test::read_file(in.record.string() + ".pid"), std::to_string(::getpid()));
  EXPECT_NE(log.text().find("info mac update: tar 해제 → " + in.staging().string() + "\n"), std::string::npos);
  EXPECT_NE(log.text().find("info mac update: 번들 교체 완료, 재실행(open -n)\n"), std::string::npos) << log.text();
}

TEST_P(UpdateInstall, RefusesUnitsItCannotReplace) {
  const Layout layout = GetParam();
  struct Case {
    const char* name;
    std::string parent_rel;  // where the unit's parent lies below the tree
    std::function<void(Installation&)> arrange;
    std::string error;
    std::string log;  // a line the updater log must hold
  };
  const std::string not_dir = std::string(text::kNotWritable);
  std::vector<Case> cases = {
      {"translocated", "private/var/folders/xy/T/AppTranslocation/0A1B2C3D/d", [](Installation&) {},
       text::kTranslocated, "warning mac update: app is translocated (read-only), self-replace 불가: "},
      {"no executable path", "apps", [](Installation& in) { in.config.exe_path.clear(); }, "No such file or directory",
       ""},
      {"path too short", "apps", [](Installation& in) { in.config.exe_path = "/tessel"; }, text::kUnitPath, ""},
  };
  if (layout == Layout::MacBundle) {
    cases.push_back({"not an .app bundle", "apps",
                     [](Installation& in) {
                       const fs::path plain = in.parent / "Tessel";
                       make_unit(in.layout, plain, "old", in.record);
                       in.config.exe_path = exe_in(in.layout, plain);
                     },
                     text::kNotPortable, ""});
    // The parent cannot hold a probe (it is a file), whatever the privileges.
    cases.push_back({"parent is not a folder", "apps",
                     [](Installation& in) {
                       test::write_file(in.tree / "file", "x");
                       in.config.exe_path = exe_in(in.layout, in.tree / "file/Tessel.app");
                     },
                     not_dir, "warning mac update: 설치 폴더 쓰기 불가(" });
  } else {
    cases.push_back({"no bin folder", "apps",
                     [](Installation& in) {
                       test::write_file(in.unit / "libexec" / kExe, "x", true);
                       in.config.exe_path = in.unit / "libexec" / kExe;
                     },
                     text::kNotPortable, ""});
    // A shared bin/ (like ~/.local/bin or /usr/bin) is never taken for a portable folder.
    cases.push_back({"no portable marker", "apps",
                     [](Installation& in) { fs::remove(in.unit / marker_name()); }, text::kNotPortable, ""});
    cases.push_back({"system bin folder", "apps", [](Installation& in) { in.config.exe_path = "/usr/bin/tessel"; },
                     text::kNotPortable, ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in(layout, c.parent_rel);
    in.install_old();
    c.arrange(in);
    PrivateFile archive = private_copy(in.config, in.new_package(in.new_top()));
    const auto before = snapshot(in.tree.path());
    test::LogCapture log(updater_log());
    auto r = apply_update(in.config, layout, archive);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
    EXPECT_EQ(snapshot(in.tree.path()), before) << "the disk is untouched";
    if (!c.log.empty()) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
    EXPECT_FALSE(fs::exists(in.record));
  }
}

TEST_P(UpdateInstall, ImmutableParentOrUnit) {
  const Layout layout = GetParam();
  struct Case {
    const char* name;
    bool parent;  // else the unit itself
    std::string error;
    std::string log;
  };
  const Case cases[] = {
      {"parent not writable", true, text::kNotWritable, "warning mac update: 설치 폴더 쓰기 불가("},
      {"unit cannot be moved", false,
       std::string(text::kReplaceFailedHead) + "Operation not permitted" + text::kReinstallTail,
       "error update: exchange(new↔app) 실패: Operation not permitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in(layout);
    in.install_old();
    PrivateFile archive = private_copy(in.config, in.new_package(in.new_top()));
    // The immutable attribute takes root in the first user namespace (a user namespace's root
    // lacks it): without it the case cannot run, which under CI=true is a failure.
    const char* cannot = nullptr;
    if (::geteuid() != 0 && !c.parent) {
      cannot = "moving a unit out of a writable folder cannot be refused without root (chattr +i)";
    } else if (!make_immutable(c.parent ? in.parent : in.unit)) {
      cannot = "no immutable attribute here (chattr +i failed on this file system)";
    }
    if (cannot != nullptr) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string_view(ci) == "true") FAIL() << cannot << " (under CI=true a test may not skip)";
      GTEST_SKIP() << cannot;
    }
    const auto before = snapshot(in.tree.path());
    test::LogCapture log(updater_log());
    auto r = apply_update(in.config, layout, archive);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    EXPECT_EQ(snapshot(in.tree.path()), before) << "the unit is in place and the staging folder is gone";
  }
}

TEST_P(UpdateInstall, UnpackingFailuresKeepTheUnit) {
  const Layout layout = GetParam();
  struct Case {
    const char* name;
    std::function<fs::path(Installation&)> make_archive;
    std::string error;
  };
  const Case cases[] = {
      {"no unit in the archive",
       [](Installation& in) {
         return in.package("none", [&](const fs::path& src) {
           test::write_file(src / "README", "read me");
           test::write_file(src / "Other/thing", "x");
           // Names that look right but are not units of this layout.
           test::write_file(src / "Fake.app", "a file, not a bundle");
           test::write_file(src / "tessel-half/bin" / kExe, "no marker", true);
           test::write_file(src / "tessel-empty" / marker_name(), "");
           if (in.layout == Layout::LinuxPortable) make_unit(Layout::MacBundle, src / "Tessel.app", "new", in.record);
         });
       },
       text::kNoNewUnit},
      {"not a gzip tar",
       [](Installation& in) {
         test::write_file(in.tree / "junk.tar.gz", "this is not an archive");
         return in.tree / "junk.tar.gz";
       },
       text::kTarFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in(layout);
    in.install_old();
    PrivateFile archive = private_copy(in.config, c.make_archive(in));
    const auto before = snapshot(in.parent);
    test::LogCapture log(updater_log());
    auto r = apply_update(in.config, layout, archive);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
    EXPECT_EQ(snapshot(in.parent), before) << "the unit stays and the staging folder is removed";
    if (c.error == text::kTarFailed) {
      EXPECT_NE(log.text().find("error mac update: tar 해제 실패"), std::string::npos) << log.text();
    }
  }
}

// The new unit's path in the staging folder is longer than the system allows (the unit's own
// path is not), so it cannot be flushed or swapped: the unit stays as it was.
TEST_P(UpdateInstall, FailedReplacementKeepsTheUnit) {
  const Layout layout = GetParam();
  test::TempTree probe_len;
  std::string deep = "deep";
  const std::size_t base = probe_len.path().string().size() + 1;
  while (base + deep.size() < 3900) deep += "/" + std::string(std::min<std::size_t>(200, 3900 - base - deep.size()), 'd');
  Installation in(layout, deep);
  in.install_old();
  const std::size_t staging_len = in.staging().string().size() + 1;
  ASSERT_LT(staging_len, 4000u);
  std::string top(4100 - staging_len, 'n');
  if (layout == Layout::MacBundle) top.replace(top.size() - 4, 4, ".app");
  ASSERT_LE(top.size(), 250u);
  PrivateFile archive = private_copy(in.config, in.new_package(top));
  test::LogCapture log(updater_log());

  auto r = apply_update(in.config, layout, archive);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  // The new tree cannot even be opened to be flushed: nothing is swapped.
  EXPECT_EQ(std::get<std::string>(r), "File name too long");
  EXPECT_EQ(test::read_file(version_file(layout, in.unit)), "old");
  EXPECT_FALSE(fs::exists(in.previous()));
  EXPECT_FALSE(fs::exists(in.staging()));
  EXPECT_NE(log.text().find("error update: 새 버전을 디스크에 기록하지 못함: File name too long"), std::string::npos)
      << log.text();
  EXPECT_FALSE(fs::exists(in.record));
}

// ---- recovery of an interrupted installation ------------------------------------------------

// The id of a process that has ended: a child that exited and was reaped.
pid_t ended_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each case leaves the folder as a process killed at one point of an installation would (the
// two-rename swap of file systems without an exchange included); the recovery at the next start
// must leave a complete unit at its path and nothing of the installation beside it, and must
// not touch what is not the installation's.
TEST_P(UpdateInstall, RecoveryFinishesOrUndoesAnInterruptedInstallation) {
  const Layout layout = GetParam();
  struct Case {
    const char* name;
    std::function<void(Installation&, const fs::path& staging)> arrange;
    std::string version;  // in the unit afterwards
    bool restored;
  };
  auto staged_new = [](Installation& in, const fs::path& staging, bool ready) {
    make_unit(in.layout, staging / in.new_top(), "new", in.record);
    if (ready) test::write_file(staging / ".ready", "");
  };
  const Case cases[] = {
      {"between the renames, the new unit on the disk",
       [&](Installation& in, const fs::path& st) {
         fs::rename(in.unit, in.previous());
         staged_new(in, st, true);
       },
       "new", true},
      {"between the renames, before the new unit was marked ready",
       [&](Installation& in, const fs::path& st) {
         fs::rename(in.unit, in.previous());
         staged_new(in, st, false);
       },
       "old", true},
      {"after the exchange, the old unit still in the staging folder",
       [&](Installation& in, const fs::path& st) {
         fs::create_directories(st);
         fs::rename(in.unit, st / in.new_top());
         make_unit(in.layout, in.unit, "new", in.record);
       },
       "new", false},
      {"after the second rename, the previous unit not yet removed",
       [&](Installation& in, const fs::path&) {
         fs::rename(in.unit, in.previous());
         make_unit(in.layout, in.unit, "new", in.record);
       },
       "new", false},
      {"while unpacking, with its write probe",
       [&](Installation& in, const fs::path& st) {
         test::write_file(st / in.new_top() / "half", "cut");
         test::write_file(in.parent / (".ferrovan-writable-" + st.string().substr(st.string().rfind('-') + 1)), "");
       },
       "old", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in(layout);
    in.install_old();
    const fs::path staging = in.parent / (".ferrovan-update-" + std::to_string(ended_pid()));
    c.arrange(in, staging);
    // Not the installation's: kept whatever happens.
    const std::vector<std::string> foreign = {".ferrovan-update-" + std::to_string(::getppid()),
                                              ".ferrovan-update-x1", "notes.txt",
                                              in.unit.filename().string() + ".older"};
    fs::create_directories(in.parent / foreign[0]);
    fs::create_directories(in.parent / foreign[1]);
    test::write_file(in.parent / foreign[2], "mine");
    fs::create_directories(in.parent / foreign[3]);

    test::LogCapture log(updater_log());
    const Recovery r = recover_installation(in.config);
    EXPECT_EQ(r.restored, c.restored);
    EXPECT_EQ(test::read_file(version_file(layout, in.unit)), c.version);
    std::vector<std::string> expected = foreign;
    expected.push_back(in.unit.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(in.parent), expected) << log.text();
    // A second start finds nothing more to do.
    const Recovery again = recover_installation(in.config);
    EXPECT_FALSE(again.restored);
    EXPECT_EQ(again.removed, 0);
  }
}

TEST_P(UpdateInstall, RecoveryWaitsForARunningInstallationAndKeepsToItsUnit) {
  Installation in(GetParam());
  in.install_old();
  fs::rename(in.unit, in.previous());
  const auto before = snapshot(in.parent);
  {
    // An installation running in this process (its lock held): nothing is touched.
    const auto lock = InstallationLock::acquire(in.config);
    std::thread([&] { EXPECT_FALSE(recover_installation(in.config).restored); }).join();
    EXPECT_EQ(snapshot(in.parent), before);
  }
  // An executable that is not in a unit of this layout: nothing is touched either.
  Config elsewhere = in.config;
  elsewhere.exe_path = in.tree / "usr/bin" / kExe;
  fs::create_directories(in.tree / "usr" / (GetParam() == Layout::MacBundle ? "x" : "bin.old"));
  EXPECT_FALSE(recover_installation(elsewhere).restored);
  EXPECT_EQ(snapshot(in.parent), before);
  // Once the lock is free, the previous unit comes back.
  EXPECT_TRUE(recover_installation(in.config).restored);
  EXPECT_EQ(test::read_file(version_file(in.layout, in.unit)), "old");
}

INSTANTIATE_TEST_SUITE_P(Layouts, UpdateInstall, ::testing::Values(Layout::MacBundle, Layout::LinuxPortable),
                         [](const auto& info) { return std::string(layout_name(info.param)); });

// ---- the whole command, against a loopback update site --------------------------------------

class UpdateSite {
 public:
  UpdateSite()
      : server_([this](const HttpRequest& r) {
          std::lock_guard lock(mu_);
          const std::string path = r.target.substr(0, r.target.find('?'));
          auto it = files_.find(path);
          if (it == files_.end()) return HttpReply::make(404, "");
          return HttpReply::make(it->second.first, it->second.second);
        }) {}
  void put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    files_[path] = {status, std::move(body)};
  }
  std::string url(const std::string& path) const { return server_.origin() + path; }
  std::size_t hits(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target.substr(0, r.target.find('?')) == path;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> files_;
  HttpServer server_;
};

// The trusted comment the release script signs for `version` on the platform of `layout`.
std::string release_comment(Layout layout, const std::string& version) {
  return "TESSEL " + version + " " + release_platform(layout) + " file:package.tar.gz";
}

// How the package's signature is made: its trusted comment (by default the release script's
// for the version offered), and whether it is written here rather than by the minisign tool.
struct Signing {
  std::optional<std::string> comment;
  bool raw = false;
};

// Publishes `version` with a package for `in`'s layout signed by `signer`; the manifest is
// served with `status`.
void publish(UpdateSite& site, Installation& in, const test::Signer& signer, const std::string& version,
             int status = 200, const Signing& signing = {}) {
  const fs::path pkg = in.new_package(in.new_top(), test::random_bytes(1'100'000));
  const std::string bytes = test::read_file(pkg);
  const std::string comment = signing.comment.value_or(release_comment(in.layout, version));
  const std::string sig = test::base64(signing.raw ? signer.sign_raw(pkg, comment) : signer.sign(pkg, false, comment));
  const std::string digest = "sha256:" + test::sha256_hex(bytes);
  site.put("/dl/package.tar.gz", bytes);
  json manifest = {{"version", version}};
  if (in.layout == Layout::MacBundle) {
    manifest["mac"] = site.url("/dl/package.tar.gz");
    manifest["macSha256"] = digest;
    manifest["macSignature"] = sig;
  } else {
    manifest["url"] = site.url("/dl/package.tar.gz");
    manifest["sha256"] = digest;
    manifest["signature"] = sig;
  }
  site.put("/desktop/portable-latest.json", manifest.dump(), status);
  in.config.update_manifest_url = site.url("/desktop/portable-latest.json");
}

std::string floor_of(const Installation& in) {
  return test::read_file(in.config.config_dir / "installed_version_floor");
}

TEST_P(UpdateInstall, InstallFlowStopsBeforeTheDiskWhenItMust) {
  const test::Signer signer, stranger;
  UpdateSite site;
  struct Case {
    const char* name;
    std::string parent_rel;
    std::optional<std::string> floor;
    bool wrong_key;
    json answer;  // null, or the failure text
    std::string floor_after;
    bool downloads;
  };
  const Case cases[] = {
      {"manifest equal to the floor", "apps", "0.1.80", false, nullptr, "0.1.80", false},
      {"signed by another key", "apps", std::nullopt, true, text::kSignatureInvalid, "0.1.73", true},
      // The floor is raised before the swap is attempted.
      {"translocated", "AppTranslocation/X/d", std::nullopt, false, text::kTranslocated, "0.1.80", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in(GetParam(), c.parent_rel);
    in.install_old();
    if (c.floor) test::write_file(in.config.config_dir / "installed_version_floor", *c.floor);
    publish(site, in, signer, "0.1.80");
    in.config.update_public_key = c.wrong_key ? stranger.public_key() : signer.public_key();
    const auto hits_before = site.hits("/dl/package.tar.gz");
    const auto before = snapshot(in.parent);

    auto r = install_update(in.config);
    ASSERT_TRUE(std::holds_alternative<Answer>(r));
    const Answer& a = std::get<Answer>(r);
    if (c.answer.is_null()) {
      ASSERT_TRUE(a.is_ok()) << a.error();
      EXPECT_TRUE(a.value().is_null());
    } else {
      ASSERT_FALSE(a.is_ok());
      EXPECT_EQ(a.error(), c.answer.get<std::string>());
    }
    EXPECT_EQ(site.hits("/dl/package.tar.gz") - hits_before, c.downloads ? 1u : 0u);
    EXPECT_EQ(floor_of(in), c.floor_after);
    EXPECT_EQ(snapshot(in.parent), before);
    EXPECT_TRUE(fs::is_empty(in.config.temp_dir)) << "the downloaded archive is gone";
  }
}

// The manifest is not signed; the package's signature is. Only a version and platform that
// the signature's trusted comment names are installed, and only such a version raises the floor.
TEST_P(UpdateInstall, SignedVersionIsTheInstalledVersion) {
  const test::Signer signer;
  UpdateSite site;
  const Layout layout = GetParam();
  const std::string other_platform = layout == Layout::MacBundle ? linux_manifest_key() : "macos";
  const std::string overlong = "0.1.80-" + std::string(kMaxSignedVersion, 'a');
  const auto refused_version = [](const std::string& v) {
    return std::string(text::kSignedVersionHead) + v + text::kSignedVersionTail;
  };
  struct Case {
    const char* name;
    std::string offered;  // the manifest's version
    Signing signing;
    std::string error;  // empty: installed; a text ending in ": " is a prefix
  };
  const Case cases[] = {
      {"signed version offered", "0.1.80", {}, ""},
      {"older signed package offered as far newer", "9999.0.0", {release_comment(layout, "0.1.60")},
       refused_version("0.1.60")},
      {"older signed package offered as the next", "0.1.80", {release_comment(layout, "0.1.60")},
       refused_version("0.1.60")},
      {"newer signed package offered as older", "0.1.80", {release_comment(layout, "0.1.90")},
       refused_version("0.1.90")},
      {"same numbers, other text", "v0.1.80", {release_comment(layout, "0.1.80")}, refused_version("0.1.80")},
      {"manifest version with spaces around", " 0.1.80 ", {release_comment(layout, "0.1.80")},
       refused_version("0.1.80")},
      {"other platform", "0.1.80", {"TESSEL 0.1.80 " + other_platform + " file:package.tar.gz"},
       std::string(text::kSignedPlatformHead) + other_platform + text::kSignedPlatformMiddle +
           release_platform(layout) + text::kSignedTail},
      {"older release script: no version", "0.1.80", {"timestamp:1700000000\tfile:package.tar.gz\thashed"},
       text::kSignedNoVersion},
      {"extra space", "0.1.80", {"TESSEL  0.1.80 " + std::string(release_platform(layout)) + " file:package.tar.gz"},
       text::kSignedUnreadable},
      {"trailing space", "0.1.80", {release_comment(layout, "0.1.80") + " "}, text::kSignedUnreadable},
      {"line break in the comment", "0.1.80",
       {"TESSEL 0.1.80\n" + std::string(release_platform(layout)) + " file:package.tar.gz", true},
       text::kSignatureParse},
      {"carriage return in the comment", "0.1.80",
       {"TESSEL 0.1.80\r " + std::string(release_platform(layout)) + " file:package.tar.gz", true},
       text::kSignedUnreadable},
      {"overlong version, offered alike", overlong, {release_comment(layout, overlong)}, text::kSignedUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in(layout);
    in.install_old();
    test::write_file(in.config.config_dir / "installed_version_floor", "0.1.73");
    in.config.update_public_key = signer.public_key();
    publish(site, in, signer, c.offered, 200, c.signing);
    const auto before = snapshot(in.parent);

    auto r = install_update(in.config);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<Installed>(r)) << std::get<Answer>(r).error();
      EXPECT_EQ(test::read_file(version_file(in.layout, in.unit)), "new");
      EXPECT_EQ(floor_of(in), c.offered);
      // What the page last sees before the process ends: installing the signed version.
      const auto progress = installation_progress();
      ASSERT_TRUE(progress);
      EXPECT_EQ(progress->stage, "install");
      EXPECT_EQ(progress->version, c.offered);
      EXPECT_GT(progress->received, 1'000'000u);
      EXPECT_TRUE(test::wait_for_file(in.record)) << "the relaunch ran (and is done before the tree goes)";
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Answer>(r));
    const Answer& a = std::get<Answer>(r);
    ASSERT_FALSE(a.is_ok());
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(a.error().rfind(c.error, 0), 0u) << a.error();
    } else {
      EXPECT_EQ(a.error(), c.error);
    }
    EXPECT_EQ(floor_of(in), "0.1.73") << "a refused package leaves the floor alone";
    EXPECT_FALSE(installation_progress()) << "no installation is under way any more";
    EXPECT_EQ(snapshot(in.parent), before);
    EXPECT_TRUE(fs::is_empty(in.config.temp_dir)) << "the downloaded archive is gone";
  }
}

TEST_P(UpdateInstall, ConcurrentInstallsRunOneAfterTheOther) {
  const test::Signer signer;
  UpdateSite site;
  Installation in(GetParam());
  in.install_old();
  in.config.update_public_key = signer.public_key();
  publish(site, in, signer, "0.1.80");

  std::vector<std::variant<Answer, Installed>> results(2, Answer::ok());
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&in, &r] { r = install_update(in.config); });
  for (auto& t : threads) t.join();

  int installed = 0, nothing = 0;
  for (const auto& r : results) {
    if (std::holds_alternative<Installed>(r)) {
      ++installed;
    } else if (const Answer& a = std::get<Answer>(r); a.is_ok() && a.value().is_null()) {
      ++nothing;
    } else {
      ADD_FAILURE() << (a.is_ok() ? a.value().dump() : a.error());
    }
  }
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(nothing, 1);
  EXPECT_EQ(site.hits("/dl/package.tar.gz"), 1u);
  EXPECT_EQ(test::read_file(version_file(in.layout, in.unit)), "new");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(in.parent), {}), std::vector<fs::path>{in.unit});
  EXPECT_TRUE(test::wait_for_file(in.record)) << "the relaunch ran (and is done before the tree goes)";
}

// tessel-cli invoke with the configuration of `in`.
test::ProcessResult cli(const Installation& in, const std::string& command) {
  std::vector<std::string> argv = {TESSEL_CLI_PATH,
                                   "invoke",
                                   "--manifest-url", in.config.update_manifest_url,
                                   "--update-pubkey", in.config.update_public_key,
                                   "--config-dir", in.config.config_dir.string(),
                                   "--temp-dir", in.config.temp_dir.string(),
                                   "--exe-path", in.config.exe_path.string(),
                                   "--app-version", in.config.version,
                                   "--bundle-id", in.config.bundle_id,
                                   "--update-layout", in.config.update_layout,
                                   "--relaunch-command", in.config.relaunch_command,
                                   command};
  return test::run_process(argv);
}

TEST_P(UpdateInstall, ThroughTesselCli) {
  const test::Signer signer;
  UpdateSite site;
  Installation in(GetParam());
  in.install_old();
  in.config.update_public_key = signer.public_key();
  // Served with an error status: the body is used all the same.
  publish(site, in, signer, "0.1.80", 500);

  auto checked = cli(in, "check_update");
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(json::parse(checked.out), json({{"ok", true}, {"value", "0.1.80"}}));
  EXPECT_EQ(floor_of(in), "0.1.73");

  // Success: no answer, exit status 0, the new unit relaunched from its place.
  auto installed = cli(in, "install_update");
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "");
  EXPECT_EQ(test::read_file(version_file(in.layout, in.unit)), "new");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(in.parent), {}), std::vector<fs::path>{in.unit});
  EXPECT_TRUE(fs::is_empty(in.config.temp_dir));
  EXPECT_EQ(floor_of(in), "0.1.80");
  ASSERT_TRUE(test::wait_for_file(in.record));
  EXPECT_EQ(lines_of(test::read_file(in.record)), expected_relaunch(in));

  // The relaunched version (still reporting the old number) is offered nothing again.
  auto again = cli(in, "install_update");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(json::parse(again.out), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(json::parse(cli(in, "check_update").out), json({{"ok", true}, {"value", nullptr}}));
}

}  // namespace
}  // namespace tessel::update
