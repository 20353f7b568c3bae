/*
 * Ties the app to the desktop session: a start-at-login entry on disk, links parsed for the page,
 * and page commands passed on to a DesktopPresence. The autostart commands work out the entry's
 * path from the bundle id on each call and keep no state of their own, so the file's existence is
 * the setting. The commands for unread count, language, tray and links look the adapter up in the
 * registry each time and still answer ok without one. A link goes through parse_app_link, and
 * app_link_script turns the result, or its absence, into an event for the page.
 */
#include "platform/desktop.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace tessel::platform {

namespace fs = std::filesystem;

// ---- files ---------------------------------------------------------------------------------

std::optional<std::string> write_whole_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  // Kept in the target's folder because a rename cannot cross file systems. The process id
  // separates two running copies that save the same path.
  const fs::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
  {
    // The block closes the stream before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Pushes the buffered bytes out now, so a full disk shows in the stream's state; a failure in
    // the destructor would go unnoticed.
    out.flush();
    if (!out) {
      // Read before the remove, which may change errno. EIO stands in for zero, so the answer is
      // never the text for success.
      const int err = errno ? errno : EIO;
      fs::remove(tmp, ec);
      return std::string(std::strerror(err));
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    // A separate code, so that ec still holds the rename's error for the answer.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return ec.message();
  }
  return std::nullopt;
}

// ---- start at login -----------------------------------------------------------------------

fs::path autostart_path(const std::string& bundle_id) {
  const fs::path dir = default_config_dir("autostart");
  // Joining the name to an empty folder would give a relative path, and the entry would land in
  // the working directory.
  return dir.empty() ? fs::path() : dir / (bundle_id + ".desktop");
}

namespace {

// A desktop entry's Exec value: each argument quoted, with the characters the entry format
// reserves inside quotes escaped, and "%" doubled (field codes).
std::string exec_quote(const std::string& arg) {
  // The desktop undoes two layers, first the value's escapes and then the argument's quoting. So
  // /opt/a$b 5% is written as "/opt/a\\$b 5%%": the first layer leaves \$ and the second leaves $.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '\\') {
      out += "\\\\\\\\";  // a backslash escaped for the argument, each escaped again for the value
    } else if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";  // the argument's backslash, escaped again for the value
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A value written into a key of the entry: one line, no control characters.
std::string one_line(const std::string& s) {
  std::string out;
  // A line break in the value would start a new key. The loop variable is unsigned because bytes
  // of UTF-8 text from 0x80 up would be negative in a signed char, pass the < 0x20 test and turn
  // into spaces.
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  return out;
}

}  // namespace

std::string autostart_entry(const std::string& product_name, const std::string& bundle_id, const fs::path& exe) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + one_line(product_name) + "\n";
  // The option stays outside the quotes; inside them it would become part of the program's name.
  text += "Exec=" + exec_quote(exe.string()) + " --hidden\n";
  text += "Icon=" + one_line(bundle_id) + "\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

fs::path start_command(const Config& config) {
  const fs::path& exe = config.exe_path;
  const fs::path bin = exe.parent_path();
  const fs::path unit = bin.parent_path();
  std::error_code ec;
  // With the executable at /home/u/tessel/bin/app, unit is /home/u/tessel and the launcher looked
  // for is /home/u/tessel-launch. An executable in /bin has the root as its unit and is ruled out
  // before the marker is looked for.
  if (bin.filename() != "bin" || unit.empty() || unit == unit.root_path() ||
      !fs::is_regular_file(unit / (config.bundle_id + ".portable"), ec))
    return exe;
  const fs::path launcher = unit.parent_path() / "tessel-launch";
  // A launcher without execute permission would leave the login entry unable to start anything, so
  // the executable is used instead.
  if (fs::is_regular_file(launcher, ec) && ::access(launcher.c_str(), X_OK) == 0) return launcher;
  return exe;
}

Answer autostart_get(const Context& ctx) {
  const fs::path path = autostart_path(ctx.config.bundle_id);
  std::error_code ec;
  // An error while looking reads as "not enabled".
  return Answer::ok(!path.empty() && fs::is_regular_file(path, ec));
}

Answer autostart_set(const Context& ctx, bool enabled) {
  const fs::path path = autostart_path(ctx.config.bundle_id);
  if (path.empty()) return Answer::fail("autostart_write: no home folder");
  std::error_code ec;
  if (!enabled) {
    // Removing a file that is not there returns false with ec clear, so switching off twice
    // succeeds.
    if (!fs::remove(path, ec) && ec) return Answer::fail("autostart_remove: " + ec.message());
    return Answer::ok(false);
  }
  // A bare name leaves the desktop to find the program on its search path.
  const fs::path exe = ctx.config.exe_path.empty() ? fs::path("tessel") : start_command(ctx.config);
  if (auto problem = write_whole_file(path, autostart_entry(ctx.config.product_name, ctx.config.bundle_id, exe)))
    return Answer::fail("autostart_write: " + *problem);
  return Answer::ok(true);
}

// ---- links into the app -------------------------------------------------------------------

namespace {

bool id_char(char c) {
  // Written as ASCII ranges so the locale has no say in what counts as a letter.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == ':';
}

bool valid_id(const std::string& s) {
  // "." and ".." consist of permitted characters, so the loop alone would let them through.
  if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
  for (char c : s) {
    if (!id_char(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<AppLink> parse_app_link(const std::string& text) {
  const std::string prefix = std::string(kLinkScheme) + "://open/";
  if (text.size() > 1024) return std::nullopt;
  // The scheme is case-insensitive; the rest is taken as written.
  if (text.size() <= prefix.size()) return std::nullopt;
  // The length test above keeps text[i] in range. Folding covers the whole prefix, so "open"
  // matches in any case too.
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return std::nullopt;
  }
  std::string rest = text.substr(prefix.size());
  // Forgives one closing slash: w1/chat/c9/ reads like w1/chat/c9. A second one leaves an empty
  // fourth part, and the count below refuses it.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rest.find('/', start);
    parts.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  if (parts[1] != "chat" && parts[1] != "dm") return std::nullopt;
  if (!valid_id(parts[0]) || !valid_id(parts[2])) return std::nullopt;
  return AppLink{parts[0], parts[1], parts[2]};
}

std::string app_link_script(const std::optional<AppLink>& link) {
  nlohmann::json detail = nullptr;
  if (link) detail = {{"workspace", link->workspace}, {"kind", link->kind}, {"id", link->id}};
  // -1 keeps the JSON on one line, true asks for ASCII escapes, and replace takes the place of the
  // default handler, which throws on invalid UTF-8.
  const std::string text = detail.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "window.dispatchEvent(new CustomEvent('tessel-open-link',{detail:" + text + "}));";
}

// ---- the desktop's view of the page --------------------------------------------------------

Answer desktop_set_unread(const Context& ctx, double count) {
  if (!(count >= 0)) count = 0;  // NaN and negatives read as none
  // Capped before the cast, since converting a double outside int's range is undefined. 3e9
  // becomes 1000000 and 2.7 becomes 2.
  const int n = count > 1e6 ? 1000000 : static_cast<int>(count);
  if (auto* presence = ctx.registry.find<DesktopPresence>()) presence->set_unread(n);
  return Answer::ok();
}

Answer desktop_set_language(const Context& ctx, std::string lang) {
  if (lang.size() > 16) return Answer::ok();
  for (char c : lang) {
    // "zh-tw" passes and "zh-TW" is refused, with an ok that carries no data. An empty code passes
    // the loop and reaches the adapter.
    if (!((c >= 'a' && c <= 'z') || c == '-')) return Answer::ok();
  }
  auto* presence = ctx.registry.find<DesktopPresence>();
  if (presence == nullptr) return Answer::ok();
  const std::string dictionary = presence->set_language(lang);
  return Answer::ok(json{{"dictionary", dictionary.empty() ? json(nullptr) : json(dictionary)}});
}

Answer desktop_tray(const Context& ctx) {
  // The look at the bus is bounded by its own time limit; this waits a little longer.
  constexpr std::chrono::milliseconds kLimit{6000};
  TrayState state;
  if (auto* presence = ctx.registry.find<DesktopPresence>()) state = presence->tray_state(kLimit);
  json tray = nullptr;
  // An unknown tray stays null, which the page can tell apart from false.
  if (state.tray) tray = *state.tray;
  return Answer::ok(json{{"tray", tray}, {"shownWithoutTray", state.shown_without_tray}});
}

// ---- spelling ----------------------------------------------------------------------------

namespace {

// Names in order of preference. Codes match whole, so "en-gb" gets an empty list and
// spelling_dictionary falls back to English.
std::vector<std::string> dictionaries_for(const std::string& lang) {
  if (lang == "ko") return {"ko_KR", "ko"};
  if (lang == "en") return {"en_US", "en_GB", "en"};
  if (lang == "vi") return {"vi_VN", "vi"};
  if (lang == "th") return {"th_TH", "th"};
  if (lang == "id") return {"id_ID", "id"};
  if (lang == "ms") return {"ms_MY", "ms"};
  return {};
}

std::string first_installed(const std::vector<std::string>& names, const std::vector<fs::path>& folders) {
  // Names are the outer loop, so preference beats folder order: en_US in the last folder wins over
  // en_GB in the first.
  for (const auto& name : names) {
    for (const auto& folder : folders) {
      if (::access((folder / (name + ".dic")).c_str(), R_OK) == 0) return name;
    }
  }
  return {};
}

}  // namespace

std::string spelling_dictionary(const std::string& lang, const std::vector<fs::path>& folders) {
  std::string chosen = first_installed(dictionaries_for(lang), folders);
  return chosen.empty() ? first_installed(dictionaries_for("en"), folders) : chosen;
}

const std::vector<fs::path>& spelling_folders() {
  // Built once, on the first call, and kept until exit, so the returned reference stays valid.
  static const std::vector<fs::path> folders{"/usr/share/hunspell", "/usr/share/myspell",
                                             "/usr/share/myspell/dicts"};
  return folders;
}

Answer desktop_links_ready(const Context& ctx) {
  if (auto* presence = ctx.registry.find<DesktopPresence>()) presence->links_ready();
  return Answer::ok();
}

}  // namespace tessel::platform
