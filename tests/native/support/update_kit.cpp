/*
 * Gives the update tests scratch folders, child processes, file helpers, signed packages and log
 * capture. Much of it rests on run_process, which starts a tool without a shell and collects its
 * output: TempTree uses it for cleanup, Signer for minisign and make_archive for tar. Signer keeps
 * its key pair in a TempTree of its own, so the keys go when it does. Setup steps that fail throw,
 * while run_process reports failure in its result and leaves the decision to the caller.
 */
#include "support/update_kit.h"

#include "update/files.h"
#include "update/verify.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessel::test {

namespace fs = std::filesystem;

TempTree::TempTree() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the real path.
  std::string templ = (fs::temp_directory_path() / "tessel-update-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = templ;
}

TempTree::~TempTree() {
  // Undo attributes a test may have set so the tree can go (ignored where unsupported).
  run_process({"chattr", "-R", "-ia", root_.string()});
  // Comes after chattr, because an immutable entry refuses a mode change. Capital X gives search
  // permission to folders without making plain files executable.
  run_process({"chmod", "-R", "u+rwX", root_.string()});
  (void)update::remove_tree(root_);
}

ProcessResult run_process(const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of children, including ones started meanwhile
  // by other threads; a stray write end would hold back end of file. The copies made by dup2 as
  // descriptors 1 and 2 stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // A tool that asks for input gets end of file instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the spawn. argv must name at least
  // the program.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProcessResult r;
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // status stays -1 here, as it does for a child killed by a signal; err tells the two apart.
    r.err = "cannot start " + argv[0];
    return r;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  // Both pipes are drained together, because a child blocked on a full pipe for one stream would
  // never finish the other. The wait for exit comes after both reach end of file.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll ignores entries whose descriptor is -1. Any event counts, since a hang-up must lead
      // to the read that returns 0 and closes the pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

int thread_count() {
  // ThreadSanitizer's runtime starts a thread of its own when the program makes its first one:
  // made (and ended) here before anything is counted, so it is never taken for a leaked thread.
  static const bool sanitizer_helper_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)sanitizer_helper_started;
  auto glib_helper = [](const fs::path& task) {
    std::ifstream in(task / "comm");
    std::string name;
    std::getline(in, name);
    // Pool threads carry varying suffixes, so only the start of the name is compared.
    return name == "gmain" || name == "gdbus" || name == "dconf worker" || name.rfind("pool", 0) == 0;
  };
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) n += glib_helper(e.path()) ? 0 : 1;
  return n;
}

void write_file(const fs::path& path, const std::string& content, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closed before the check, so that an error while flushing the last bytes is seen too.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  if (executable) fs::permissions(path, fs::perms(0755));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string random_bytes(std::size_t n) {
  // sodium_init may be called repeatedly; only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  std::string s(n, '\0');
  randombytes_buf(s.data(), n);
  return s;
}

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL: 3 bytes need 5 characters here, and 4 remain
  // after the cut.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  const auto d = update::digest_bytes({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return update::to_hex(d.sha256);
}

Signer::Signer() {
  const auto r = run_process({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                              (dir_ / "key.sec").string()});
  if (r.status != 0) throw std::runtime_error("minisign -G failed: " + r.err);
  std::istringstream pub(read_file(dir_ / "key.pub"));
  std::string line;
  std::getline(pub, line);  // untrusted comment
  std::getline(pub, public_key_);
}

std::string Signer::sign(const fs::path& file, bool legacy, const std::string& trusted_comment) const {
  // Each call writes to this same path, so calls on one Signer must not overlap.
  const fs::path sig = dir_ / "last.minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  const auto r = run_process(argv);
  if (r.status != 0) throw std::runtime_error("minisign -S failed: " + r.err);
  return read_file(sig);
}

std::string Signer::sign_raw(const fs::path& file, const std::string& trusted_comment) const {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  // A passwordless secret key: "Ed", KDF "\0\0", checksum kind, salt (32), limits (8 + 8), then
  // the key number (8), the Ed25519 secret key (64) and a checksum (32), all in the clear.
  std::istringstream sec(read_file(dir_ / "key.sec"));
  std::string line;
  std::getline(sec, line);
  std::getline(sec, line);
  // Decoded data is shorter than its Base64 text, so the line's length is room enough; len
  // receives the real size.
  std::string raw(line.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), line.data(), line.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != 158 || raw[2] != 0 || raw[3] != 0)
    throw std::runtime_error("not a passwordless minisign secret key");
  // The key number follows 2 + 2 + 2 + 32 + 16 = 54 bytes, and the secret key starts 8 bytes
  // later, at 62. With the 64-byte key and 32-byte checksum that makes the 158 checked above.
  const std::string key_id = raw.substr(54, 8);
  const auto* sk = reinterpret_cast<const unsigned char*>(raw.data() + 62);

  const std::string bytes = read_file(file);
  unsigned char hash[64];
  // A pre-hashed signature covers the 64-byte BLAKE2b digest of the file, not its contents; the
  // "ED" tag below marks this form.
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  unsigned char sig[64];
  crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
  // The second signature covers the first one followed by the trusted comment, which binds the
  // comment to this file's signature.
  std::string global_input(reinterpret_cast<const char*>(sig), sizeof sig);
  global_input += trusted_comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), sk);
  return "untrusted comment: made by the tests\n" + base64("ED" + key_id + std::string(reinterpret_cast<char*>(sig), 64)) +
         "\ntrusted comment: " + trusted_comment + "\n" + base64(std::string(reinterpret_cast<char*>(global), 64)) +
         "\n";
}

void make_archive(const fs::path& archive, const fs::path& dir, const std::vector<std::string>& entries) {
  // With -C the entries are resolved inside dir, so the archive holds relative names.
  std::vector<std::string> argv = {"tar", "czf", archive.string(), "-C", dir.string()};
  argv.insert(argv.end(), entries.begin(), entries.end());
  const auto r = run_process(argv);
  if (r.status != 0) throw std::runtime_error("tar failed: " + r.err);
}

// The sink writes into out_, which is declared earlier and so outlives it. Each line is the level
// and the message, such as "info text". spdlog does not guard the sink list, so no other thread
// may log through this logger while a capture is added or removed.
LogCapture::LogCapture(spdlog::logger& logger)
    : logger_(logger), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_, true)) {
  sink_->set_pattern("%l %v");
  logger_.sinks().push_back(sink_);
}

// Takes out only this capture's sink; the logger must still exist at this point.
LogCapture::~LogCapture() {
  auto& sinks = logger_.sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

bool wait_for_file(const fs::path& path, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    // A file that exists but is still empty does not count, as its writer may not have got to the
    // content yet. A timeout of 0 returns false without looking.
    if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tessel::test
