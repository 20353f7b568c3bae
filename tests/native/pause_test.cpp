// The pause of desktop notices: when each choice ends (in several time zones, across
// daylight-saving changes and a move to another zone), the stored form, the one owner that the
// tray and the page share, and the commands.
#include "platform/pause.h"
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <unistd.h>

namespace tessel {
namespace {

namespace fs = std::filesystem;
using platform::NoticePause;

// Runs the body with the process's time zone set to `zone`, and puts the old one back.
class Zone {
 public:
  explicit Zone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~Zone() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Seconds since the epoch of a local wall time in the current zone (unambiguous times only).
std::time_t local(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The local wall time of an instant in the current zone, "YYYY-MM-DD HH:MM".
std::string wall(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

TEST(NoticePause, EndsWhereTheUserExpects) {
  const struct {
    const char* name;
    const char* zone;
    int at[5];  // local wall time of the choice
    const char* choice;
    const char* ends;        // local wall time of the end, empty for none
    long long seconds_later;  // the end's distance from the choice, -1: not checked
  } cases[] = {
      {"an hour", "Asia/Seoul", {2026, 12, 18, 14, 30}, "hour", "2026-12-18 15:30", 3600},
      {"an hour over midnight", "Asia/Seoul", {2026, 12, 31, 23, 30}, "hour", "2027-01-01 00:30", 3600},
      // Berlin's clocks go back at 03:00 on 25 October 2026: the wall clock shows 02:30 again, but
      // an hour is an hour.
      {"an hour across the autumn change", "Europe/Berlin", {2026, 10, 25, 1, 45}, "hour", "2026-10-25 02:45", 3600},
      {"evening: the next day's morning", "Asia/Seoul", {2026, 12, 18, 22, 0}, "morning", "2026-12-19 08:00", 10 * 3600},
      {"early morning: this morning", "Asia/Seoul", {2026, 12, 18, 6, 15}, "morning", "2026-12-18 08:00", 105 * 60},
      {"at 08:00 exactly: the next day's", "Asia/Seoul", {2026, 12, 18, 8, 0}, "morning", "2026-12-19 08:00", 24 * 3600},
      {"just after 08:00", "Asia/Seoul", {2026, 12, 18, 8, 1}, "morning", "2026-12-19 08:00", 24 * 3600 - 60},
      {"the last day of the year", "America/New_York", {2026, 12, 31, 20, 0}, "morning", "2027-01-01 08:00", 12 * 3600},
      {"the last day of February", "America/New_York", {2027, 2, 28, 9, 0}, "morning", "2027-03-01 08:00", 23 * 3600},
      // New York springs forward at 02:00 on 8 March 2026: the night is an hour shorter.
      {"across the spring change", "America/New_York", {2026, 3, 7, 22, 0}, "morning", "2026-03-08 08:00", 9 * 3600},
      // Berlin falls back at 03:00 on 25 October 2026: the night is an hour longer.
      {"across the autumn change", "Europe/Berlin", {2026, 10, 24, 23, 0}, "morning", "2026-10-25 08:00", 10 * 3600},
      {"until turned back on", "Asia/Seoul", {2026, 12, 18, 14, 30}, "manual", "", -1},
      {"resumed", "Asia/Seoul", {2026, 12, 18, 14, 30}, "resume", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Zone zone(c.zone);
    const std::time_t now = local(c.at[0], c.at[1], c.at[2], c.at[3], c.at[4]);
    const auto pause = platform::pause_choice(c.choice, now);
    ASSERT_TRUE(pause.has_value());
    const auto end = platform::pause_end(*pause);
    if (*c.ends == '\0') {
      EXPECT_FALSE(end.has_value());
      EXPECT_FALSE(platform::pause_over(*pause, now + 400LL * 24 * 3600));
      EXPECT_EQ(pause->paused(), std::string(c.choice) != "resume");
      continue;
    }
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(wall(*end), c.ends);
    if (c.seconds_later >= 0) {
      EXPECT_EQ(*end - now, c.seconds_later);
    }
    EXPECT_FALSE(platform::pause_over(*pause, *end - 1));
    EXPECT_TRUE(platform::pause_over(*pause, *end));
    // A machine that slept through the end finds the pause over when it wakes.
    EXPECT_TRUE(platform::pause_over(*pause, *end + 9 * 3600));
  }
  EXPECT_FALSE(platform::pause_choice("tomorrow", 0).has_value());
  EXPECT_FALSE(platform::pause_choice("", 0).has_value());
}

// "Until tomorrow morning" chosen in Seoul ends at 08:00 wherever the user is by then; an hour
// stays an hour.
TEST(NoticePause, MorningFollowsTheUserToAnotherZone) {
  NoticePause morning, hour;
  std::time_t chosen = 0;
  {
    Zone seoul("Asia/Seoul");
    chosen = local(2026, 12, 18, 21, 0);
    morning = platform::pause_until_morning(chosen);
    hour = platform::pause_for_hour(chosen);
  }
  const struct {
    const char* zone;
    const char* ends;
  } cases[] = {{"Asia/Seoul", "2026-12-19 08:00"}, {"Europe/Berlin", "2026-12-19 08:00"}, {"America/Los_Angeles", "2026-12-19 08:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    Zone zone(c.zone);
    EXPECT_EQ(wall(*platform::pause_end(morning)), c.ends);
    EXPECT_EQ(*platform::pause_end(hour), chosen + 3600);
  }
}

TEST(NoticePause, TrayLineSaysUntilWhen) {
  Zone zone("America/New_York");
  const std::time_t evening = local(2026, 3, 7, 22, 0);
  const struct {
    NoticePause pause;
    std::time_t now;
    const char* lang;
    const char* text;
  } cases[] = {
      {platform::pause_for_hour(local(2026, 3, 7, 14, 30)), local(2026, 3, 7, 14, 30), "en", "Notifications paused until 15:30"},
      {platform::pause_for_hour(local(2026, 3, 7, 14, 30)), local(2026, 3, 7, 14, 30), "ko", "알림 일시 중지됨 · 15:30까지"},
      // Across the spring change: the end is still "tomorrow 08:00", then "08:00" after midnight.
      {platform::pause_until_morning(evening), evening, "en", "Notifications paused until tomorrow 08:00"},
      {platform::pause_until_morning(evening), evening, "ko", "알림 일시 중지됨 · 내일 08:00까지"},
      {platform::pause_until_morning(evening), local(2026, 3, 8, 0, 30), "en", "Notifications paused until 08:00"},
      {platform::pause_for_hour(local(2026, 3, 7, 14, 30)), local(2026, 3, 5, 9, 0), "en", "Notifications paused until 3/7 15:30"},
      {platform::pause_until_resumed(), evening, "ja", "Notifications paused"},
      {platform::pause_until_resumed(), evening, "ko", "알림 일시 중지됨"},
      {NoticePause{}, evening, "en", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::pause_status_text(c.pause, c.now, c.lang), c.text);
  }
}

TEST(NoticePause, StoredFormReadsBackAndRefusesNonsense) {
  Zone zone("Europe/Berlin");
  for (const NoticePause& p : {platform::pause_for_hour(1'800'000'000), platform::pause_until_morning(1'800'000'000),
                               platform::pause_until_resumed(), NoticePause{}}) {
    EXPECT_EQ(platform::pause_from_stored(platform::pause_to_stored(p)), p);
  }
  const char* nonsense[] = {
      "null", "[]", "{}", R"({"pause":"hour"})", R"({"pause":"hour","until":"soon"})", R"({"pause":"hour","until":1.5})",
      R"({"pause":"morning","date":[2026,13,1]})", R"({"pause":"morning","date":[2026,12]})",
      R"({"pause":"morning","date":"2026-12-19"})", R"({"pause":"forever"})", R"({"pause":1})",
  };
  for (const char* text : nonsense) {
    EXPECT_FALSE(platform::pause_from_stored(json::parse(text)).paused()) << text;
  }
  const json view = platform::pause_view(platform::pause_for_hour(1'800'000'000));
  EXPECT_EQ(view, (json{{"paused", true}, {"kind", "hour"}, {"until", 1'800'003'600'000LL}}));
  EXPECT_EQ(platform::pause_view(NoticePause{}), (json{{"paused", false}, {"kind", nullptr}, {"until", nullptr}}));
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessel-pause-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using NoticePauses = Folder;

// The tray and the page share one owner: a change made by either is heard at once, and a new
// process (a restart) starts with it; one that ended while nobody looked is over when asked.
TEST_F(NoticePauses, OneOwnerHeardByAllAndKeptAcrossRestarts) {
  const fs::path file = dir_ / "notices.json";
  const std::time_t now = 1'800'000'000;
  {
    platform::NoticePauses pauses(file);
    std::vector<NoticePause> heard;
    pauses.on_change([&heard](const NoticePause& p) { heard.push_back(p); });
    EXPECT_FALSE(pauses.current(now).paused());
    ASSERT_FALSE(pauses.set(platform::pause_for_hour(now)));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], platform::pause_for_hour(now));
  }
  {
    platform::NoticePauses restarted(file);
    EXPECT_EQ(restarted.current(now + 60), platform::pause_for_hour(now));
    std::vector<NoticePause> heard;
    restarted.on_change([&heard](const NoticePause& p) { heard.push_back(p); });
    // Asked again three hours later (the machine slept): over, told and stored.
    EXPECT_FALSE(restarted.current(now + 3 * 3600).paused());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].paused());
  }
  EXPECT_FALSE(platform::NoticePauses(file).current(now).paused());

  // A damaged file is no pause, and the next choice replaces it.
  { std::ofstream(file) << "{\"pause\":\"man"; }
  platform::NoticePauses damaged(file);
  EXPECT_FALSE(damaged.current(now).paused());
  ASSERT_FALSE(damaged.set(platform::pause_until_resumed()));
  EXPECT_TRUE(platform::NoticePauses(file).current(now + 400LL * 24 * 3600).paused());
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(entry.path().filename(), "notices.json");
}

// A file that cannot be written: the pause holds for this run and the failure is told.
TEST_F(NoticePauses, UnwritableFileIsReportedAndThePauseStillHolds) {
  fs::create_directories(dir_ / "notices.json" / "taken");  // a folder where the file goes
  platform::NoticePauses pauses(dir_ / "notices.json");
  int heard = 0;
  pauses.on_change([&heard](const NoticePause&) { ++heard; });
  EXPECT_TRUE(pauses.set(platform::pause_until_resumed()).has_value());
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(pauses.current(0).paused());
}

Answer invoke(CommandHost& host, const std::string& name, const json& args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  host.table().invoke(name, args, [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

TEST_F(NoticePauses, CommandsSetReadAndRefuse) {
  Config config;
  config.product_name = "TESSEL";
  config.bundle_id = "com.example.tessel.test";
  config.config_dir = dir_;
  {
    CommandHost host(config);
    const Answer set = invoke(host, "notices_pause_set", {{"choice", "manual"}});
    ASSERT_TRUE(set.is_ok()) << set.error();
    EXPECT_EQ(set.value(), (json{{"paused", true}, {"kind", "manual"}, {"until", nullptr}}));
    const Answer bad = invoke(host, "notices_pause_set", {{"choice", "forever"}});
    ASSERT_FALSE(bad.is_ok());
    EXPECT_EQ(bad.error(), "bad_choice");
    const Answer hour = invoke(host, "notices_pause_set", {{"choice", "hour"}});
    ASSERT_TRUE(hour.is_ok());
    const long long until = hour.value()["until"].get<long long>();
    const long long now_ms = static_cast<long long>(std::time(nullptr)) * 1000;
    EXPECT_GE(until, now_ms + 3'590'000);
    EXPECT_LE(until, now_ms + 3'600'000);
  }
  CommandHost restarted(config);
  const Answer got = invoke(restarted, "notices_pause", json::object());
  ASSERT_TRUE(got.is_ok());
  EXPECT_EQ(got.value()["kind"], "hour");
  const Answer resumed = invoke(restarted, "notices_pause_set", {{"choice", "resume"}});
  ASSERT_TRUE(resumed.is_ok());
  EXPECT_EQ(invoke(restarted, "notices_pause", json::object()).value()["paused"], false);
}

}  // namespace
}  // namespace tessel
