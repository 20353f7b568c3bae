/*
 * Creates, ends, stores and words the pauses of desktop notices. The free functions turn a choice
 * and a time into a NoticePause; pause_end alone turns one into an instant, so the expiry test,
 * the page's view and the tray's text agree. NoticePauses holds the pause in force: a change is
 * made under mu_ with version_ bumped, then stored, then told to the listeners with no lock held.
 * Nothing here runs on a timer, so a pause that has run out is noticed when current is called.
 * store takes write_mu_ before mu_, and that order must stay.
 */
#include "platform/pause.h"

#include "platform/desktop.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace tessel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kHour = 3600;

// 08:00 of a local date, in the process's time zone now; the date may overflow (day 32), which
// the conversion carries into the next month. The zone is read again first: the user may have
// moved to another one since the pause began.
std::time_t morning_of(int year, int month, int day) {
  ::tzset();
  // Zeroed, so minutes and seconds are 0 and the result is 08:00:00 exactly.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = kMorningHour;
  tm.tm_isdst = -1;  // whatever daylight-saving time that day has
  return std::mktime(&tm);
}

const char* kind_name(NoticePause::Kind kind) {
  switch (kind) {
    case NoticePause::Kind::Hour: return "hour";
    case NoticePause::Kind::Morning: return "morning";
    case NoticePause::Kind::Manual: return "manual";
    case NoticePause::Kind::Off: break;
  }
  // Off has no name; pause_to_stored and pause_view test for the null. The names are also what
  // pause_from_stored reads back, so changing one loses pauses already on disk.
  return nullptr;
}

}  // namespace

NoticePause pause_for_hour(std::time_t now) {
  NoticePause p;
  p.kind = NoticePause::Kind::Hour;
  // A fixed instant, unlike the morning's date: a change of zone or daylight-saving time leaves it
  // a full hour. From 1000000 it ends at 1003600.
  p.until = static_cast<std::int64_t>(now) + kHour;
  return p;
}

NoticePause pause_until_morning(std::time_t now) {
  ::tzset();
  // localtime_r need not read the zone again by itself, hence the tzset before it.
  std::tm today{};
  localtime_r(&now, &today);
  int year = today.tm_year + 1900, month = today.tm_mon + 1, day = today.tm_mday;
  // At exactly 08:00:00 this must already pick tomorrow, because pause_over counts the end itself
  // as over and the pause would end at once.
  if (morning_of(year, month, day) <= now) {
    // Tomorrow's date, normalised through the calendar (noon: far from any change of the clock).
    std::tm next{};
    next.tm_year = today.tm_year;
    next.tm_mon = today.tm_mon;
    next.tm_mday = today.tm_mday + 1;
    next.tm_hour = 12;
    next.tm_isdst = -1;
    // Called for what it does to the fields: 32 December becomes 1 January of the next year.
    std::mktime(&next);
    year = next.tm_year + 1900, month = next.tm_mon + 1, day = next.tm_mday;
  }
  NoticePause p;
  p.kind = NoticePause::Kind::Morning;
  p.year = year, p.month = month, p.day = day;
  return p;
}

NoticePause pause_until_resumed() {
  NoticePause p;
  p.kind = NoticePause::Kind::Manual;
  return p;
}

std::optional<std::time_t> pause_end(const NoticePause& pause) {
  switch (pause.kind) {
    case NoticePause::Kind::Hour: return static_cast<std::time_t>(pause.until);
    case NoticePause::Kind::Morning: return morning_of(pause.year, pause.month, pause.day);
    case NoticePause::Kind::Manual:
    case NoticePause::Kind::Off: break;
  }
  return std::nullopt;
}

bool pause_over(const NoticePause& pause, std::time_t now) {
  const auto end = pause_end(pause);
  // A manual pause has no end, so it is not over at any time.
  return end && now >= *end;
}

json pause_to_stored(const NoticePause& pause) {
  const char* kind = kind_name(pause.kind);
  // Off is stored as an empty object, which pause_from_stored reads as no pause.
  if (kind == nullptr) return json::object();
  json j{{"pause", kind}};
  if (pause.kind == NoticePause::Kind::Hour) j["until"] = pause.until;
  if (pause.kind == NoticePause::Kind::Morning) j["date"] = {pause.year, pause.month, pause.day};
  return j;
}

NoticePause pause_from_stored(const json& stored) {
  NoticePause p;
  // Text that did not parse arrives as a discarded value, which is not an object. The type tests
  // come before each conversion because the JSON library throws on a mismatch.
  if (!stored.is_object() || !stored.contains("pause") || !stored["pause"].is_string()) return p;
  const std::string kind = stored["pause"];
  if (kind == "manual") return pause_until_resumed();
  // An end already past is accepted here; NoticePauses::current clears it.
  if (kind == "hour" && stored.contains("until") && stored["until"].is_number_integer()) {
    p.kind = NoticePause::Kind::Hour;
    p.until = stored["until"].get<std::int64_t>();
    return p;
  }
  if (kind == "morning" && stored.contains("date")) {
    const json& d = stored["date"];
    if (d.is_array() && d.size() == 3 && d[0].is_number_integer() && d[1].is_number_integer() &&
        d[2].is_number_integer()) {
      const int y = d[0], m = d[1], day = d[2];
      // Each field is checked alone, so [2025, 2, 31] passes and morning_of carries it to 3 March.
      if (y >= 1970 && y <= 9999 && m >= 1 && m <= 12 && day >= 1 && day <= 31) {
        p.kind = NoticePause::Kind::Morning;
        p.year = y, p.month = m, p.day = day;
      }
    }
  }
  return p;
}

json pause_view(const NoticePause& pause) {
  const char* kind = kind_name(pause.kind);
  const auto end = pause_end(pause);
  // The end is widened to 64 bits before the step from seconds to milliseconds, so the product
  // fits even where time_t is narrower.
  return json{{"paused", pause.paused()},
              {"kind", kind ? json(kind) : json(nullptr)},
              {"until", end ? json(static_cast<std::int64_t>(*end) * 1000) : json(nullptr)}};
}

std::optional<NoticePause> pause_choice(const std::string& choice, std::time_t now) {
  if (choice == "hour") return pause_for_hour(now);
  if (choice == "morning") return pause_until_morning(now);
  if (choice == "manual") return pause_until_resumed();
  // Resuming is a valid choice that yields Off; nullopt is kept for words not known here.
  if (choice == "resume") return NoticePause{};
  return std::nullopt;
}

std::string pause_status_text(const NoticePause& pause, std::time_t now, const std::string& lang) {
  if (!pause.paused()) return {};
  const bool ko = lang == "ko";
  const auto end = pause_end(pause);
  if (!end) return ko ? "알림 일시 중지됨" : "Notifications paused";
  std::tm at{}, today{};
  localtime_r(&*end, &at);
  localtime_r(&now, &today);
  // Whether the end falls on today's or tomorrow's local date.
  std::tm next = today;
  // Steps the calendar date instead of adding 24 hours, which can miss on a day when the clocks
  // change.
  next.tm_mday += 1;
  next.tm_hour = 12;
  next.tm_isdst = -1;
  std::mktime(&next);
  const auto same_day = [&at](const std::tm& d) {
    return at.tm_year == d.tm_year && at.tm_mon == d.tm_mon && at.tm_mday == d.tm_mday;
  };
  char clock[8];
  std::strftime(clock, sizeof clock, "%H:%M", &at);
  std::string when = clock;
  // An hour's pause made at 23:30 reads "tomorrow 00:30". An end today matches neither branch and
  // shows the time alone.
  if (same_day(next)) {
    when = (ko ? "내일 " : "tomorrow ") + when;
  } else if (!same_day(today)) {
    // tm_mon counts from 0, so 24 December gives 11 + 1 and "12/24".
    when = std::to_string(at.tm_mon + 1) + "/" + std::to_string(at.tm_mday) + " " + when;
  }
  return ko ? "알림 일시 중지됨 · " + when + "까지" : "Notifications paused until " + when;
}

// ---- the one owner ------------------------------------------------------------------------

NoticePauses::NoticePauses(fs::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // The false makes a parse error a value instead of an exception, so a damaged file means no
  // pause.
  pause_ = pause_from_stored(json::parse(text.str(), nullptr, false));
}

NoticePause NoticePauses::current(std::time_t now) {
  // Left as Off: it is what holds after the old pause is cleared, and what listeners and the
  // caller receive.
  NoticePause ended;
  {
    std::lock_guard lock(mu_);
    // Test and clearing share one lock, so two callers cannot both end the same pause, nor can a
    // pause set in between be wiped.
    if (!pause_over(pause_, now)) return pause_;
    pause_ = NoticePause{};
    ++version_;
  }
  (void)store();
  // Told even if the write failed. The old pause then stays in the file, and after a restart
  // current finds it ended again.
  tell(ended);
  return ended;
}

std::optional<std::string> NoticePauses::set(const NoticePause& pause) {
  {
    std::lock_guard lock(mu_);
    pause_ = pause;
    ++version_;
  }
  // Called after mu_ is released, because store locks it too and std::mutex is not recursive.
  auto problem = store();
  tell(pause);
  return problem;
}

void NoticePauses::on_change(Listener fn) {
  std::lock_guard lock(mu_);
  // A listener hears later changes, not the present pause. There is no removal, so whatever fn
  // refers to must stay alive as long as changes can come.
  listeners_.push_back(std::move(fn));
}

std::optional<std::string> NoticePauses::store() {
  if (file_.empty()) return std::nullopt;
  std::lock_guard write(write_mu_);
  // Whatever is in force now is written: a writer that lost the race to a later change writes
  // that change, and the later writer finds it written already.
  NoticePause latest;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mu_);
    latest = pause_;
    version = version_;
  }
  // Both counters start at 0, so nothing is written before the first change.
  if (version == written_) return std::nullopt;
  auto problem = write_whole_file(file_, pause_to_stored(latest).dump() + "\n");
  // Marked only on success, so a failed version is still due at the next store.
  if (!problem) written_ = version;
  return problem;
}

void NoticePauses::tell(const NoticePause& pause) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mu_);
    // Copied so the calls run without mu_; a listener may then call current, set or on_change
    // without deadlock.
    listeners = listeners_;
  }
  for (const auto& fn : listeners) fn(pause);
}

// ---- commands -----------------------------------------------------------------------------

Answer notices_pause_get(const Context& ctx) {
  auto* pauses = ctx.registry.find<NoticePauses>();
  if (pauses == nullptr) return Answer::ok(pause_view(NoticePause{}));
  // Asking can itself end a pause, with the write and the listener calls that brings.
  return Answer::ok(pause_view(pauses->current(std::time(nullptr))));
}

Answer notices_pause_set(const Context& ctx, std::string choice) {
  const auto pause = pause_choice(choice, std::time(nullptr));
  if (!pause) return Answer::fail("bad_choice");
  auto* pauses = ctx.registry.find<NoticePauses>();
  if (pauses == nullptr) return Answer::fail("notices_pause: unavailable");
  // On this failure the choice is in force all the same, though not on disk.
  if (auto problem = pauses->set(*pause)) return Answer::fail("notices_pause_write: " + *problem);
  return Answer::ok(pause_view(*pause));
}

}  // namespace tessel::platform
