/*
 * Saves one attachment to a place the user picks, and later opens the folder it went to. save
 * checks credentials and identifier, asks the registered SaveDialog with a name cleaned by
 * safe_file_name, downloads the whole body into memory and only then writes it. The path of a
 * successful write goes into LastSave, the one piece of state that open_folder reads. A failure
 * before the write leaves the chosen file untouched.
 */
#include "dm_media/save.h"

#include "dm_media/media.h"
#include "dm_media/texts.h"
#include "dm_media/utf8.h"
#include "platform/open_url.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tessel::dm_media {

namespace {

// Counted in code points, not bytes: 120 characters of four bytes each make a name of 480 bytes.
constexpr std::size_t kMaxNameChars = 120;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_reserved(char32_t c) {
  switch (c) {
    case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return false;
  }
}

// The characters with the Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void trim(std::vector<char32_t>& s) {
  // base() of the reverse iterator points just past the last character to keep. If all is white
  // space it equals begin(), and the first erase empties the list.
  auto end = std::find_if_not(s.rbegin(), s.rend(), is_space).base();
  s.erase(end, s.end());
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), is_space));
}

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// Creates or truncates the file and writes all of `data`; empty on success, else the
// system's description of the failure.
std::optional<std::string> write_file(const std::string& path, const std::string& data) {
  // The process's umask narrows the 0666 mode. O_CLOEXEC keeps the descriptor from leaking into
  // programs started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error_text(errno);
  std::size_t off = 0;
  // write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the 6 from
  // offset 4. Empty data skips the loop and leaves an empty file.
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept aside because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return os_error_text(err);
    }
    off += static_cast<std::size_t>(n);
  }
  // Some file systems, network ones among them, report a failed write only at close, so its result
  // counts as well.
  if (::close(fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

// The dialog's answer as a file-system path: absolute and free of NUL bytes.
std::optional<std::string> to_path(const std::string& chosen) {
  // A URI passed on by the dialog does not start with "/" and is refused here. A NUL byte would
  // make open see a shorter path than the one chosen.
  if (chosen.empty() || chosen.front() != '/' || chosen.find('\0') != std::string::npos) return std::nullopt;
  return chosen;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::vector<char32_t> chars;
  for (char32_t c : utf8::decode(name)) {
    // Tabs and line breaks are control characters too, so they vanish before trimming and leave no
    // gap: a tab between "a" and "b" gives "ab".
    if (is_control(c)) continue;
    chars.push_back(is_reserved(c) ? U'_' : c);
  }
  // Leading full stops and white space are removed together, so that no proposed name
  // starts with a full stop (a hidden file), whatever comes before it: "  .profile" gives
  // "profile", and a name of full stops and spaces only gives the default.
  chars.erase(chars.begin(),
              std::find_if(chars.begin(), chars.end(), [](char32_t c) { return c != U'.' && !is_space(c); }));
  trim(chars);
  if (chars.size() > kMaxNameChars) chars.resize(kMaxNameChars);
  // The cut can expose a space: with 119 letters, a space and more text, 120 characters remain and
  // this second trim leaves 119.
  trim(chars);
  if (chars.empty()) return text::kDefaultFileName;
  return utf8::encode(chars);
}

Answer save(const Context& ctx, std::string msg_id, std::string file_name) {
  // Taken before the dialog opens, so the user is not asked in vain. The download uses this copy
  // even if the page replaces the credentials while the dialog is open.
  const Creds creds = current_creds(ctx);
  if (creds.jwt.empty() || creds.workspace.empty()) return Answer::fail(text::kNoSession);
  if (!valid_msg_id(msg_id)) return Answer::fail(text::kBadId);

  // This body already runs on a runtime thread that may block, so the wait for the
  // dialog's answer happens here.
  std::optional<std::string> chosen;
  try {
    auto* dialog = ctx.registry.find<SaveDialog>();
    if (dialog == nullptr) return Answer::fail(text::kDialogFailed);
    chosen = dialog->ask(safe_file_name(file_name));
  } catch (...) {
    return Answer::fail(text::kDialogFailed);
  }
  // Cancelling is a success with a null value, which lets the page tell it from a failure.
  if (!chosen) return Answer::ok(nullptr);
  // Checked before the download, so nothing is fetched for a place that cannot be written.
  const auto path = to_path(*chosen);
  if (!path) return Answer::fail(text::kBadPath);

  const std::string prefix = std::string(text::kLogPrefix) + "save ";
  http::Request req;
  req.url = stream_url(ctx.config.service_origin, msg_id);
  req.bearer = creds.jwt;
  req.headers.emplace_back(text::kWorkspaceHeader, creds.workspace);
  if (auto* client = ctx.registry.find<MediaClient>()) req.pool = &client->pool();
  http::Result result = http::send(req);
  if (auto* err = std::get_if<http::Error>(&result)) {
    if (err->kind == http::Failure::Body) return Answer::fail(text::kBody);
    log_line(prefix + msg_id + " network error: " + err->text());
    return Answer::fail(text::kNetwork);
  }
  const http::Response& res = std::get<http::Response>(result);
  // Anything outside 2xx fails, redirects included: a 304 is reported as "http_304".
  if (res.status < 200 || res.status > 299) {
    log_line(prefix + msg_id + text::kArrow + std::to_string(res.status));
    return Answer::fail(text::kHttpPrefix + std::to_string(res.status));
  }

  std::optional<std::string> write_error;
  try {
    write_error = write_file(*path, res.body);
  } catch (...) {
    return Answer::fail(text::kWriteJoin);
  }
  if (write_error) {
    log_line(prefix + msg_id + " write error: " + *write_error);
    return Answer::fail(text::kWrite);
  }
  // Remembers the path's exact bytes, while the answer below may hold replacement characters.
  // open_folder therefore still finds a folder whose name is not valid UTF-8.
  if (auto* last = ctx.registry.find<LastSave>()) last->remember(*path);
  log_line(prefix + "ok bytes=" + std::to_string(res.body.size()) + text::kArrow + *path);
  return Answer::ok(utf8::lossy(*path));
}

std::string folder_uri(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // A file directly under the root, such as "/a.txt", has its only slash at 0 and gives "/"
  // instead of an empty folder.
  const std::string_view folder = slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
  std::string out = "file://";
  std::size_t start = 0;
  while (start <= folder.size()) {
    const std::size_t end = std::min(folder.find('/', start), folder.size());
    out += http::encode_component(folder.substr(start, end - start));
    if (end < folder.size()) out += '/';
    start = end + 1;
  }
  return out;
}

Answer open_folder(const Context& ctx) {
  auto* last = ctx.registry.find<LastSave>();
  const std::string path = last != nullptr ? last->path() : std::string();
  if (path.empty()) return Answer::fail(text::kNothingSaved);
  if (auto err = platform::open_url(ctx.config.open_command, folder_uri(path))) return Answer::fail(*err);
  return Answer::ok(nullptr);
}

}  // namespace tessel::dm_media
