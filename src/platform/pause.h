#pragma once

// A pause of desktop notices: for an hour, until the next morning, or until the user turns them
// back on. One owner (`NoticePauses`, kept in a file of the configuration folder) serves the tray
// menu and the page alike, so both always show the same pause and it outlives a restart.
#include "core/answer.h"
#include "core/context.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessel::platform {

struct NoticePause {
  enum class Kind { Off, Hour, Morning, Manual };
  Kind kind = Kind::Off;
  std::int64_t until = 0;  // Hour: the end, seconds since the epoch
  // Morning: the local date whose 08:00 ends it. The wall time is kept rather than an instant, so
  // a daylight-saving change or a move to another time zone still ends it at 08:00 where the
  // user then is.
  int year = 0, month = 0, day = 0;

  bool paused() const { return kind != Kind::Off; }
  bool operator==(const NoticePause&) const = default;
};

// The hour at which "until tomorrow morning" ends, local wall time.
inline constexpr int kMorningHour = 8;

// The pauses a user can choose, from `now`.
NoticePause pause_for_hour(std::time_t now);
// Until the first 08:00 local time after `now` (today's when it is still ahead).
NoticePause pause_until_morning(std::time_t now);
NoticePause pause_until_resumed();

// When a pause ends, in the time zone the process has now (TZ, /etc/localtime); none for a
// pause without an end (or none at all).
std::optional<std::time_t> pause_end(const NoticePause& pause);
// Whether a pause has ended by `now` (wall clock: a pause that ended while the machine slept is
// over when it wakes).
bool pause_over(const NoticePause& pause, std::time_t now);

// The stored form and the page's view: {paused, kind: "hour"|"morning"|"manual"|null,
// until: milliseconds since the epoch or null}.
json pause_to_stored(const NoticePause& pause);
NoticePause pause_from_stored(const json& stored);  // anything unreadable is no pause
json pause_view(const NoticePause& pause);

// The page's and the tray's choices: "hour", "morning", "manual", "resume".
std::optional<NoticePause> pause_choice(const std::string& choice, std::time_t now);

// The tray's line for a pause, in its language ("ko", else English): "Notifications paused until
// 15:30", "… until tomorrow 08:00", "… until 12/24 08:00" as seen from `now`, or without an end
// "Notifications paused"; empty when there is no pause.
std::string pause_status_text(const NoticePause& pause, std::time_t now, const std::string& lang);

class NoticePauses {
 public:
  using Listener = std::function<void(const NoticePause&)>;

  // `file` empty: kept in memory only (no configuration folder).
  explicit NoticePauses(std::filesystem::path file);

  // The pause in force at `now`; one that has ended is cleared (and stored, and told).
  NoticePause current(std::time_t now);
  // Makes `pause` the one in force and stores it (written whole through a temporary file);
  // listeners hear it once it is in force, also when the file could not be written, which the
  // failure text then says.
  std::optional<std::string> set(const NoticePause& pause);
  // Called on every change, on the thread that made it.
  void on_change(Listener fn);

 private:
  std::optional<std::string> store();
  void tell(const NoticePause& pause);

  std::filesystem::path file_;
  std::mutex mu_;        // guards pause_ and listeners_
  std::mutex write_mu_;  // one writer of the file at a time, always the latest pause
  NoticePause pause_;
  std::uint64_t version_ = 0;  // guarded by mu_; bumped on each change
  std::uint64_t written_ = 0;  // guarded by write_mu_: the version in the file
  std::vector<Listener> listeners_;
};

// Commands: the pause in force (its view), and a choice made in the page.
Answer notices_pause_get(const Context& ctx);
Answer notices_pause_set(const Context& ctx, std::string choice);

}  // namespace tessel::platform
