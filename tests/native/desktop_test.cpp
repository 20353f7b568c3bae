// Life on the desktop without a window: links of the app's scheme, the start-at-login entry and
// the commands that carry the page's unread total and language to the desktop.
#include "platform/desktop.h"
#include "shell/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <unistd.h>

namespace tessel {
namespace {

namespace fs = std::filesystem;

// Turns the callback style of the command table into a plain call by waiting on a future. The
// promise lives on this stack frame and is captured by reference, which works because get() does
// not return before the answer is set. A command that never answers would block here, and one that
// answers twice would make set_value throw.
Answer invoke(CommandHost& host, const std::string& name, const json& args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  host.table().invoke(name, args, [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

// An accepted link is the scheme in either case, the host open, a workspace, the word chat or dm,
// and an id. One slash after the id is tolerated and dropped, so th:9.x~y/ gives th:9.x~y. Percent
// escapes are refused instead of decoded, as c%2D1 shows, so an id has one spelling.
TEST(AppLink, ReadsOnlyTheTwoShapes) {
  const struct {
    const char* text;
    const char* workspace;  // null: refused
    const char* kind;
    const char* id;
  } cases[] = {
      {"tessel-desktop://open/org_1/chat/c-123", "org_1", "chat", "c-123"},
      {"tessel-desktop://open/org_1/dm/th:9.x~y/", "org_1", "dm", "th:9.x~y"},
      {"TESSEL-Desktop://open/W/chat/nc_abc", "W", "chat", "nc_abc"},
      {"tessel-desktop://open/org_1/chat/", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/chat", nullptr, nullptr, nullptr},
      {"tessel-desktop://open//chat/c-1", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/settings/c-1", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/chat/c-1/extra", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/chat/c-1?x=1", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/chat/c-1#f", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/chat/c%2D1", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/../chat/c-1", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/dm/..", nullptr, nullptr, nullptr},
      {"tessel-desktop://user@open/org_1/chat/c-1", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org 1/chat/c-1", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/chat/c-1\n", nullptr, nullptr, nullptr},
      {"tessel-desktop://open/org_1/chat/<script>", nullptr, nullptr, nullptr},
      {"tessel-desktop:open/org_1/chat/c-1", nullptr, nullptr, nullptr},
      {"https://open/org_1/chat/c-1", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto link = platform::parse_app_link(c.text);
    if (c.workspace == nullptr) {
      EXPECT_FALSE(link.has_value()) << c.text;
      continue;
    }
    // The comparisons below dereference the result, so the test stops here if a good link was
    // refused.
    ASSERT_TRUE(link.has_value()) << c.text;
    EXPECT_EQ(link->workspace, c.workspace);
    EXPECT_EQ(link->kind, c.kind);
    EXPECT_EQ(link->id, c.id);
  }
  // The longest id is 128 characters; one more refuses the whole link instead of cutting the id.
  EXPECT_TRUE(platform::parse_app_link("tessel-desktop://open/w/chat/" + std::string(128, 'a')).has_value());
  EXPECT_FALSE(platform::parse_app_link("tessel-desktop://open/w/chat/" + std::string(129, 'a')).has_value());
}

// The page reads the same table (tests/data/link_ids.json): both sides accept exactly these ids.
TEST(AppLink, IdsFollowTheTableThePageShares) {
  // The path starts at the source folder given by the build, so the test does not depend on the
  // directory it is run from.
  std::ifstream in(std::string(TESSEL_SOURCE_DIR) + "/tests/data/link_ids.json");
  ASSERT_TRUE(in) << "tests/data/link_ids.json";
  const auto table = nlohmann::json::parse(in);
  // Guards the loop below, which would pass without checking anything if the table were empty or
  // nearly so.
  ASSERT_GT(table.at("cases").size(), 10u);
  for (const auto& c : table.at("cases")) {
    // A case is a pair: the id, then whether it is acceptable.
    const std::string id = c.at(0).get<std::string>();
    const bool ok = c.at(1).get<bool>();
    // The same id is tried in both places that take one. The rest of each link is fixed and valid,
    // so the id alone decides the outcome.
    const auto as_workspace = platform::parse_app_link("tessel-desktop://open/" + id + "/chat/c-1");
    const auto as_thread = platform::parse_app_link("tessel-desktop://open/ws_a/dm/" + id);
    EXPECT_EQ(as_workspace.has_value(), ok) << nlohmann::json(id).dump();
    EXPECT_EQ(as_thread.has_value(), ok) << nlohmann::json(id).dump();
    // The EXPECT lines above do not stop the test, so both results are checked again before being
    // dereferenced.
    if (ok && as_workspace && as_thread) {
      EXPECT_EQ(as_workspace->workspace, id);
      EXPECT_EQ(as_thread->id, id);
    }
  }
}

TEST(AppLink, ScriptForThePageIsAsciiWhateverTheTextHeld) {
  // Without a link the event is still sent, with null as its detail.
  EXPECT_EQ(platform::app_link_script(std::nullopt),
            "window.dispatchEvent(new CustomEvent('tessel-open-link',{detail:null}));");
  const std::string bad = "w\xff\xfe\xe2\x80\xae";  // not UTF-8, then U+202E
  std::string script;
  // The JSON library throws by default when it writes text that is not UTF-8, so surviving this
  // input is itself part of the check.
  ASSERT_NO_THROW(script = platform::app_link_script(platform::AppLink{bad, "chat", "c-\u00e9"}));
  // Read as unsigned char because plain char may be signed: a byte such as 0xE2 would then be
  // negative and pass the comparison.
  for (const unsigned char c : script) EXPECT_LT(c, 0x80u) << script;
  // The bytes ff and fe are replaced by U+FFFD, and the valid U+202E after them is kept. Both
  // appear as six-character escapes, so the test looks for a literal backslash followed by u.
  EXPECT_NE(script.find("\\ufffd"), std::string::npos) << script;
  EXPECT_NE(script.find("\\u202e"), std::string::npos) << script;
  EXPECT_NE(script.find("\"kind\":\"chat\""), std::string::npos) << script;
}

TEST(Autostart, EntryStartsTheAppHiddenWithItsPathQuoted) {
  // The path holds the characters that need care in an Exec line. In the result the dollar sign
  // and the quote each gain two backslashes, the single backslash becomes four, and the percent
  // sign becomes two. The spaces need nothing because the path is quoted.
  const std::string text = platform::autostart_entry("TESSEL", "com.tessel.desktop", "/opt/My Apps/$x\"q\\b%/tessel");
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=TESSEL\n"), std::string::npos) << text;
  // Inside the quotes " ` $ \ are escaped for the argument, and that backslash again for the
  // value; % is doubled.
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/\\\\$x\\\\\"q\\\\\\\\b%%/tessel\" --hidden\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Icon=com.tessel.desktop\n"), std::string::npos);
  // A line break in the product name must not start a new line, or the rest of the name would be
  // read as a key of its own.
  EXPECT_EQ(platform::autostart_entry("A\nExec=evil", "b", "/t").find("\nExec=evil"), std::string::npos);
}

// Points XDG_CONFIG_HOME at a new temporary folder for the length of one test, so the commands
// write their entry there and not into the autostart folder of whoever runs the tests.
class AutostartCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tessel-autostart-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string right away, since the setenv below may invalidate the pointer getenv
    // returned.
    if (old) saved_ = old;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before is unset again. Setting it to an empty text would leave the
    // environment different from how it was found.
    if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  // Empty when the variable was not set before the test.
  std::optional<std::string> saved_;
};

TEST_F(AutostartCommands, SwitchWritesAndRemovesTheEntry) {
  Config c;
  c.product_name = "TESSEL";
  c.bundle_id = "com.tessel.desktop";
  c.exe_path = "/usr/bin/tessel";
  CommandHost host(c);
  // The entry is named after the bundle id, which already ends in desktop, plus the .desktop
  // extension; hence the doubled word.
  const fs::path entry = dir_ / "autostart" / "com.tessel.desktop.desktop";

  // The autostart folder does not exist yet, and that reads as switched off, not as an error.
  EXPECT_EQ(invoke(host, "autostart_get", json::object()).envelope(), (json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(invoke(host, "autostart_set", {{"enabled", true}}).envelope(), (json{{"ok", true}, {"value", true}}));
  ASSERT_TRUE(fs::is_regular_file(entry));
  std::ifstream in(entry);
  std::stringstream ss;
  ss << in.rdbuf();
  // The configured executable path reaches the entry unchanged. It belongs to no portable copy, so
  // no launcher takes its place.
  EXPECT_NE(ss.str().find("Exec=\"/usr/bin/tessel\" --hidden\n"), std::string::npos) << ss.str();
  EXPECT_EQ(invoke(host, "autostart_get", json::object()).envelope(), (json{{"ok", true}, {"value", true}}));
  // Twice is fine either way; nothing else is left in the folder.
  EXPECT_TRUE(invoke(host, "autostart_set", {{"enabled", true}}).is_ok());
  EXPECT_TRUE(invoke(host, "autostart_set", {{"enabled", false}}).is_ok());
  EXPECT_TRUE(invoke(host, "autostart_set", {{"enabled", false}}).is_ok());
  EXPECT_FALSE(fs::exists(entry));
  // The folder itself may stay, but a temporary file left over from writing the entry would show
  // up here.
  EXPECT_TRUE(fs::is_empty(dir_ / "autostart"));

  // The text "yes" is refused instead of being read as true, and the message names both the
  // argument and the command.
  EXPECT_EQ(invoke(host, "autostart_set", {{"enabled", "yes"}}).error(),
            "invalid args `enabled` for command `autostart_set`: invalid type: string \"yes\", expected a boolean");
}

// A portable copy starts through its launcher beside the folder (which repairs an update cut
// off mid-swap); anything else starts its executable.
TEST(Autostart, PortableCopiesStartThroughTheirLauncher) {
  // The process id keeps runs at the same time apart, and the removal below clears what an earlier
  // run with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("tessel-start-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto file = [](const fs::path& p, bool executable) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    // Set explicitly because a newly created file is not executable, and the launcher's executable
    // bit is one of the things that decide the result.
    fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
  };
  const std::string marker = "com.tessel.desktop.portable";
  // apps/: a complete portable copy with its launcher.
  file(root / "apps/tessel/bin/tessel", true);
  file(root / "apps/tessel" / marker, false);
  file(root / "apps/tessel-launch", true);
  // old/: a portable copy unpacked before the launcher existed.
  file(root / "old/tessel/bin/tessel", true);
  file(root / "old/tessel" / marker, false);
  // nomark/: a launcher beside a folder that is no portable copy (a shared prefix).
  file(root / "nomark/tessel/bin/tessel", true);
  file(root / "nomark/tessel-launch", true);
  // plain/: a launcher that cannot be run.
  file(root / "plain/tessel/bin/tessel", true);
  file(root / "plain/tessel" / marker, false);
  file(root / "plain/tessel-launch", false);
  // The launcher is chosen when three things hold together: the marker in the application folder,
  // tessel-launch beside that folder, and permission to run it. The rows old, nomark and plain
  // each take one away and fall back to the executable. The last two rows have no such tree around
  // them, and /tessel does not even have enough parent folders.
  const struct {
    fs::path exe;
    fs::path start;
  } cases[] = {
      {root / "apps/tessel/bin/tessel", root / "apps/tessel-launch"},
      {root / "old/tessel/bin/tessel", root / "old/tessel/bin/tessel"},
      {root / "nomark/tessel/bin/tessel", root / "nomark/tessel/bin/tessel"},
      {root / "plain/tessel/bin/tessel", root / "plain/tessel/bin/tessel"},
      {"/usr/bin/tessel", "/usr/bin/tessel"},
      {"/tessel", "/tessel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe.string());
    Config config;
    config.bundle_id = "com.tessel.desktop";
    config.exe_path = c.exe;
    EXPECT_EQ(platform::start_command(config), c.start);
  }
  fs::remove_all(root);
}

TEST_F(AutostartCommands, AFolderInTheWayIsReported) {
  Config c;
  c.bundle_id = "com.tessel.desktop";
  CommandHost host(c);
  // A folder with something in it takes the entry's place, so a file can neither be written there
  // nor be renamed over it.
  fs::create_directories(dir_ / "autostart" / "com.tessel.desktop.desktop" / "x");
  const Answer a = invoke(host, "autostart_set", {{"enabled", true}});
  ASSERT_FALSE(a.is_ok());
  // A search from position 0 that finds position 0 tests the beginning of the text. The rest may
  // be the system's own wording and is left open.
  EXPECT_EQ(a.error().rfind("autostart_write: ", 0), 0u);
}

// Stands in for the desktop and records what the commands pass on after their own checks, so a
// test can see which values were changed or held back.
struct RecordingPresence : platform::DesktopPresence {
  std::vector<int> counts;
  std::vector<std::string> langs;
  int listening = 0;
  void set_unread(int n) override { counts.push_back(n); }
  std::string set_language(const std::string& l) override {
    langs.push_back(l);
    // An empty name means that no dictionary was found; the command turns it into null for the
    // page.
    return l == "ko" ? "ko_KR" : "";
  }
  // The two values are the tray and shownWithoutTray fields of the desktop_tray answer.
  platform::TrayState tray_state(std::chrono::milliseconds) override { return {false, true}; }
  void links_ready() override { ++listening; }
};

TEST(DesktopPresence, CommandsReachTheAdapterWithSaneValues) {
  CommandHost host(Config{});
  // Without an adapter (tessel-cli) the commands succeed and do nothing.
  EXPECT_TRUE(invoke(host, "desktop_set_unread", {{"count", 3}}).is_ok());
  EXPECT_TRUE(invoke(host, "desktop_links_ready", json::object()).is_ok());
  auto presence = std::make_shared<RecordingPresence>();
  // Registered under the interface type, which is how the commands look it up. The test keeps its
  // own shared pointer to read the records.
  host.registry().put<platform::DesktopPresence>(presence);
  for (const json& n : {json(3), json(0), json(-4), json(2.7), json(1e12)}) {
    EXPECT_TRUE(invoke(host, "desktop_set_unread", {{"count", n}}).is_ok());
  }
  // Counts are cut to whole numbers between 0 and 1000000: -4 becomes 0, 2.7 becomes 2, and 1e12,
  // which would not fit an int, becomes the upper limit.
  EXPECT_EQ(presence->counts, (std::vector<int>{3, 0, 0, 2, 1000000}));
  for (const char* l : {"ko", "zh-tw", "EN", "../x", ""}) invoke(host, "desktop_set_language", {{"lang", l}});
  // Of the five languages three arrive. EN and ../x are held back, since capitals and path
  // characters are not accepted, while the empty text is passed on.
  EXPECT_EQ(presence->langs, (std::vector<std::string>{"ko", "zh-tw", ""}));
  // The page learns the dictionary in use, or none.
  EXPECT_EQ(invoke(host, "desktop_set_language", {{"lang", "ko"}}).value(), json({{"dictionary", "ko_KR"}}));
  EXPECT_EQ(invoke(host, "desktop_set_language", {{"lang", "ja"}}).value(), json({{"dictionary", nullptr}}));
  EXPECT_TRUE(invoke(host, "desktop_links_ready", json::object()).is_ok());
  // One and not two: the first desktop_links_ready came before the adapter was registered and is
  // not delivered later.
  EXPECT_EQ(presence->listening, 1);
  EXPECT_EQ(invoke(host, "desktop_tray", json::object()).value(), json({{"tray", false}, {"shownWithoutTray", true}}));
}

TEST(DesktopPresence, TrayUnknownWithoutADesktop) {
  CommandHost host(Config{});
  // Null says that the tray state is unknown, which the page can tell from false, meaning that
  // there is no tray.
  EXPECT_EQ(invoke(host, "desktop_tray", json::object()).value(), json({{"tray", nullptr}, {"shownWithoutTray", false}}));
  // With no adapter the value as a whole is null, unlike the object holding a null dictionary when
  // an adapter found none.
  EXPECT_TRUE(invoke(host, "desktop_set_language", {{"lang", "ko"}}).value().is_null());
}

// The dictionary for the page's language, from what is installed: the language's own first,
// English otherwise, none when not even English is there.
TEST(Spelling, DictionaryForThePageLanguage) {
  const fs::path root = fs::temp_directory_path() / ("tessel-spelling-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto install = [&](const std::string& folder, const std::string& name) {
    fs::create_directories(root / folder);
    // The first line of a .dic file is its word count. No .aff file is written beside it, so
    // finding the .dic is enough for these rows.
    std::ofstream(root / folder / (name + ".dic")) << "1\nword\n";
  };
  install("hunspell", "ko");
  install("hunspell", "en_GB");
  install("myspell", "ko_KR");
  install("myspell", "vi_VN");
  install("only-en", "en");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "aff-only");
  std::ofstream(root / "aff-only" / "ko_KR.aff") << "SET UTF-8\n";
  // The order matters for the first row: hunspell comes first and has ko, yet ko_KR from the
  // second folder is the expected answer.
  const std::vector<fs::path> all{root / "hunspell", root / "myspell"};
  const struct {
    const char* lang;
    std::vector<fs::path> folders;
    const char* dictionary;
  } cases[] = {
      {"ko", all, "ko_KR"},  // the most specific name wins over the folder order
      {"ko", {root / "hunspell"}, "ko"},
      {"vi", all, "vi_VN"},
      {"en", all, "en_GB"},
      {"ja", all, "en_GB"},  // no Japanese dictionaries exist: English
      {"zh-tw", {root / "only-en"}, "en"},
      {"ko", {root / "only-en"}, "en"},  // Korean not installed: English
      {"th", {root / "empty"}, ""},
      {"ko", {root / "aff-only"}, ""},  // half a dictionary is none
      {"ko", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " in " + std::to_string(c.folders.size()) + " folder(s)");
    // The result is the bare name, such as ko_KR, without folder or extension, and an empty text
    // when nothing fits.
    EXPECT_EQ(platform::spelling_dictionary(c.lang, c.folders), c.dictionary);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tessel
