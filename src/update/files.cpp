/*
 * Creates private temporary files, deletes and flushes folder trees, and starts other programs,
 * all directly on POSIX calls. The internal tree helpers answer an errno value, with 0 for
 * success; the public functions turn it into text through system_text, and where they answer an
 * optional, an empty one means success. Because cleanup calls can overwrite errno, it is saved
 * before them. A PrivateFile is created, written, closed and then used by path; its destructor
 * deletes the folder through remove_tree, so the object must live as long as the path is needed.
 */
#include "update/files.h"

#include "core/instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

extern char** environ;

namespace tessel::update {

std::string system_text(int err) { return std::error_code(err, std::system_category()).message(); }

// ---- PrivateFile -------------------------------------------------------------------------

std::variant<PrivateFile, std::string> PrivateFile::create(const std::filesystem::path& base,
                                                           const std::string& name) {
  std::filesystem::path root = base;
  if (root.empty()) {
    std::error_code ec;
    root = std::filesystem::temp_directory_path(ec);
    if (ec) root = "/tmp";
  }
  std::string templ = (root / "ferrovan-update-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so `templ` holds the real folder name
  // afterwards.
  if (::mkdtemp(templ.data()) == nullptr) return system_text(errno);  // mode 0700
  PrivateFile f;
  // Set before the file is opened, so that remove() can delete the new folder if the open fails.
  f.dir_ = templ;
  // `name` must be a plain file name: joining an absolute path would discard `dir_`.
  f.file_ = f.dir_ / name;
  f.fd_ = ::open(f.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f.fd_ < 0) {
    const int err = errno;
    f.remove();
    return system_text(err);
  }
  return f;
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : dir_(std::move(other.dir_)), file_(std::move(other.file_)), fd_(other.fd_) {
  // A moved-from path has an unspecified value, so it is cleared explicitly; otherwise the
  // destructor of `other` could delete the folder that now belongs to this object.
  other.dir_.clear();
  other.file_.clear();
  other.fd_ = -1;
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  // Without this check, assigning an object to itself would delete its own folder.
  if (this != &other) {
    remove();
    dir_ = std::move(other.dir_);
    file_ = std::move(other.file_);
    fd_ = other.fd_;
    other.dir_.clear();
    other.file_.clear();
    other.fd_ = -1;
  }
  return *this;
}

PrivateFile::~PrivateFile() { remove(); }

std::optional<std::string> PrivateFile::write(const void* data, std::size_t size) {
  // Also the answer after close() or remove(), which both reset the descriptor.
  if (fd_ < 0) return system_text(EBADF);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_text(errno);
    }
    // A write may take only part of the data: if 4 of 10 bytes were written, the next round starts
    // at byte 4 with 6 left.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> PrivateFile::close() {
  if (fd_ < 0) return std::nullopt;
  const int rc = ::close(fd_);
  // Forgotten even when close fails: Linux has released the number by then, and a second close
  // could hit an unrelated file that reused it.
  fd_ = -1;
  if (rc != 0) return system_text(errno);
  return std::nullopt;
}

void PrivateFile::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The result is dropped because the destructor, which also comes through here, has no way to
  // report it.
  if (!dir_.empty()) (void)remove_tree(dir_);
  dir_.clear();
  file_.clear();
}

// ---- remove_tree -------------------------------------------------------------------------

namespace {

// Tries a plain unlink first, which removes files and symbolic links without following them. Only
// an error that can mean "this is a folder" (EISDIR on Linux, EPERM by POSIX) leads on to emptying
// it and removing it as a folder.
int remove_at(int dirfd, const char* name) {
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Not a folder after all, so the EPERM from the unlink was the real failure and is what the
  // caller should see.
  if (fd < 0) return errno == ENOTDIR ? EPERM : errno;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  int first_error = 0;
  while (dirent* e = ::readdir(d)) {
    // Following `..` would carry the deletion up into the parent folder.
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const int err = remove_at(::dirfd(d), e->d_name);
    // Goes on with the other entries after a failure, so as much as possible is deleted.
    if (err != 0 && first_error == 0) first_error = err;
  }
  ::closedir(d);
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  // The first error inside explains more than the last one: if a file fails with EACCES, removing
  // its folder then fails merely with ENOTEMPTY, and EACCES is reported.
  return first_error != 0 ? first_error : errno;
}

}  // namespace

std::optional<std::string> remove_tree(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const std::string name = path.filename().string();
  // A path ending in a slash has an empty file name, so `a/b/` is refused here just like `/`, `.`
  // and `a/..`.
  if (name.empty() || name == "." || name == "..") return system_text(EINVAL);
  const int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // With no parent folder there is nothing to remove, which counts as success.
  if (dirfd < 0) return errno == ENOENT ? std::nullopt : std::optional<std::string>(system_text(errno));
  const int err = remove_at(dirfd, name.c_str());
  ::close(dirfd);
  if (err != 0) return system_text(err);
  return std::nullopt;
}

// ---- flushing ----------------------------------------------------------------------------

namespace {

int fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes the folder open at `fd` (taken over) and everything below it.
int flush_folder(int fd) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  int err = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      err = errno;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // flush_folder closes `sub` itself, on failure too.
      err = sub < 0 ? errno : flush_folder(sub);
    } else if (S_ISREG(st.st_mode)) {
      // Only regular files are opened; opening a named pipe for reading, for example, would block
      // until a writer appeared.
      const int f = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (f < 0) {
        err = errno;
      } else {
        err = fsync_fd(f);
        ::close(f);
      }
    }  // a symbolic link is stored in its folder, flushed below
    if (err != 0) break;
  }
  // The folder itself comes last, and only when everything in it was flushed, so a failure below
  // is never hidden by a later success.
  if (err == 0) err = fsync_fd(::dirfd(d));
  ::closedir(d);
  return err;
}

}  // namespace

std::optional<std::string> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_text(errno);
  const int err = fsync_fd(fd);
  ::close(fd);
  if (err != 0) return system_text(err);
  return std::nullopt;
}

std::optional<std::string> flush_tree(const std::filesystem::path& root) {
  // O_NOFOLLOW makes this fail when `root` itself is a symbolic link.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return system_text(errno);
  if (const int err = flush_folder(fd); err != 0) return system_text(err);
  return std::nullopt;
}

// ---- processes ---------------------------------------------------------------------------

namespace {

// Frees the attributes on each way out of spawn.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Starts argv[0] with default signal handling and an empty signal mask (a parent that ignores
// SIGPIPE would otherwise pass that on).
std::variant<pid_t, std::string> spawn(const std::vector<std::string>& argv, bool new_session,
                                       const std::vector<std::string>& extra_env = {}) {
  if (argv.empty() || argv[0].empty()) return system_text(ENOENT);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers refer into `argv`, which must stay unchanged until the spawn call returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnAttr a;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&a.attr, &none);
  posix_spawnattr_setsigdefault(&a.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&a.attr, flags);

  std::vector<char*> env;
  // The child gets a list of its own, so the additions do not touch this process's environment.
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  pid_t pid = 0;
  const bool on_path = argv[0].find('/') == std::string::npos;
  const int rc = on_path ? ::posix_spawnp(&pid, args[0], nullptr, &a.attr, args.data(), env.data())
                         : ::posix_spawn(&pid, args[0], nullptr, &a.attr, args.data(), env.data());
  // The posix_spawn functions return the error number instead of setting errno.
  if (rc != 0) return system_text(rc);
  return pid;
}

}  // namespace

std::variant<int, std::string> run_and_wait(const std::vector<std::string>& argv) {
  auto started = spawn(argv, false);
  if (auto* e = std::get_if<std::string>(&started)) return *e;
  const pid_t pid = std::get<pid_t>(started);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handler can interrupt the wait while the child is still running, so EINTR waits
    // again.
    if (errno != EINTR) return system_text(errno);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> start_detached(const std::vector<std::string>& argv) {
  // The new instance waits for this process to end before it claims the single-instance
  // guard; otherwise it could hand its launch to the instance that is about to exit.
  auto started = spawn(argv, true, {std::string(kReplacesPidVariable) + "=" + std::to_string(::getpid())});
  // Success means only that the program was started; its process id is dropped and its exit status
  // is not collected here.
  if (auto* e = std::get_if<std::string>(&started)) return *e;
  return std::nullopt;
}

}  // namespace tessel::update
