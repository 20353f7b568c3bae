#pragma once

// Life on the desktop without a window system: the start-at-login entry, the app's own link
// scheme, and the adapter through which the page's unread total and language reach the
// desktop (tray, launcher badge, spelling). The GTK shell registers the adapter; without it
// (tessel-cli) the commands succeed and do nothing.
#include "core/answer.h"
#include "core/config.h"
#include "core/context.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessel::platform {

// Writes `text` as the whole of `path` (its folder made when missing) through a temporary file
// beside it and a rename, so a reader sees the old file or the new one, never a part. Answers
// the failure, if any.
std::optional<std::string> write_whole_file(const std::filesystem::path& path, const std::string& text);

// ---- start at login -----------------------------------------------------------------------

// $XDG_CONFIG_HOME/autostart/<bundle id>.desktop (~/.config when the variable is unset); empty
// without a home folder.
std::filesystem::path autostart_path(const std::string& bundle_id);

// What starts this copy: for a portable folder (`<unit>/bin/<exe>` beside the marker
// `<bundle id>.portable`) its launcher `tessel-launch` beside the folder, when it is there (it
// repairs an update cut off mid-swap before it starts the app); otherwise the executable.
std::filesystem::path start_command(const Config& config);

// The entry's text: starts `exe` hidden (`--hidden`) when the user logs in.
std::string autostart_entry(const std::string& product_name, const std::string& bundle_id,
                            const std::filesystem::path& exe);

// Commands: whether the entry exists; write it (atomically) or remove it.
Answer autostart_get(const Context& ctx);
Answer autostart_set(const Context& ctx, bool enabled);

// ---- links into the app -------------------------------------------------------------------

// The scheme the desktop hands to the app: tessel-desktop://open/<workspace>/chat/<conversation>
// or tessel-desktop://open/<workspace>/dm/<thread>.
inline constexpr const char kLinkScheme[] = "tessel-desktop";

struct AppLink {
  std::string workspace;
  std::string kind;  // "chat" or "dm"
  std::string id;
};

// Reads a link of the app's scheme. Only the two shapes above, with identifiers of letters,
// digits and "-_.~:" (1 to 128 characters, not "." or ".."); no query, fragment, user, port or
// percent-encoding. Anything else is nothing.
std::optional<AppLink> parse_app_link(const std::string& text);

// The script that hands a link (or, for a link that could not be read, null) to the page. The
// JSON in it is plain ASCII, and bytes that are not UTF-8 become U+FFFD, so building it never
// fails whatever the text held.
std::string app_link_script(const std::optional<AppLink>& link);

// ---- the desktop's view of the page --------------------------------------------------------

// The spelling dictionary for the page's language `lang` ("ko", "en", "zh-tw", …): the first of
// the language's dictionary names ("ko_KR", "ko"; "en_US", "en_GB", "en"; …) with a "<name>.dic"
// in one of `folders`, else the first English one there, else none (empty). Japanese and
// Chinese have no spelling dictionaries, so they get English.
std::string spelling_dictionary(const std::string& lang, const std::vector<std::filesystem::path>& folders);
// Where the system keeps them (hunspell, myspell).
const std::vector<std::filesystem::path>& spelling_folders();

// What the desktop shows of a running app besides its window.
struct TrayState {
  std::optional<bool> tray;         // a tray shows the app's icon; none while not known
  bool shown_without_tray = false;  // started hidden, but the window was shown: no tray to find it in
};

class DesktopPresence {
 public:
  virtual ~DesktopPresence() = default;
  // The page's unread total (agent replies while away, direct messages, approvals).
  virtual void set_unread(int count) = 0;
  // The page's language for spell checking; answers the dictionary now in use (see
  // spelling_dictionary), empty when there is none.
  virtual std::string set_language(const std::string& lang) = 0;
  // Whether the desktop has a tray for the app's icon, waiting at most `limit` for the look
  // that starts with the app.
  virtual TrayState tray_state(std::chrono::milliseconds limit) = 0;
  // The page listens for links of the app's scheme: links that came while it was starting are
  // handed to it now, later ones at once.
  virtual void links_ready() = 0;
};

Answer desktop_set_unread(const Context& ctx, double count);
// Answers {dictionary: the one in use, or null when none is installed}; null without a desktop
// (tessel-cli) or for a language code it refuses.
Answer desktop_set_language(const Context& ctx, std::string lang);
Answer desktop_links_ready(const Context& ctx);
// {tray: bool or null, shownWithoutTray: bool}; without a desktop (tessel-cli) {tray: null,
// shownWithoutTray: false}.
Answer desktop_tray(const Context& ctx);

}  // namespace tessel::platform
