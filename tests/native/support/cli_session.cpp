/*
 * Starts the command-line program with three pipes in place of its standard streams and speaks one
 * JSON object per line with it. Requests are written by the calling thread, while two reader
 * threads drain the child's output until it ends. The stdout reader files answers by id in a map,
 * and callers wait on a condition variable for theirs. One mutex guards that map and the stderr
 * text. finish() must run before the object goes, because it ends the child and joins both
 * readers; the destructor calls it.
 */
#include "support/cli_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tessel::test {

namespace {

// Loops because write() may take only part of the data. An error ends it silently: with SIGPIPE
// ignored, a child that has gone shows up as an answer that does not come.
void write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

CliSession::CliSession(const std::vector<std::string>& options,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv_s = {TESSEL_CLI_PATH, "session"};
  argv_s.insert(argv_s.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argv_s, so that vector must not change from here until
  // the spawn. The null pointer marks the end of the list.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // A variable named in env is dropped here whether or not it has a value. Only those with a
    // value are added back below, which is how nullopt unsets one.
    for (const auto& [k, v] : env) replaced = replaced || k == name;
    if (!replaced) env_s.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    if (v) env_s.push_back(k + "=" + *v);
  }
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's ends out of the child. If the child inherited in[1], it would
  // hold its own stdin open and would not see it end. The copies made by dup2 lose the flag and
  // survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The child's pipe ends are closed next in the parent. While the parent still held out[1] or
  // err[1], the readers would not reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  out_reader_ = std::thread([this] { read_stdout(); });
  err_reader_ = std::thread([this] { read_stderr(); });
}

CliSession::~CliSession() { finish(); }

void CliSession::read_stdout() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    // One read may bring several lines or part of one. What follows the last newline stays in buf
    // until the rest arrives.
    while ((nl = buf.find('\n')) != std::string::npos) {
      // With exceptions turned off, a line that is not JSON parses to a discarded value, fails the
      // is_object() test and is skipped.
      auto line = nlohmann::json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      if (line.is_object() && line.contains("id") && line["id"].is_number_integer()) {
        const int id = line["id"].get<int>();
        std::lock_guard lock(mu_);
        answers_[id] = std::move(line);
        cv_.notify_all();
      }
    }
  }
}

void CliSession::read_stderr() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(err_, chunk, sizeof chunk);
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    stderr_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Neither the id counter nor the write is under mu_, so sends from several threads need their own
// ordering.
int CliSession::send(nlohmann::json line) {
  const int id = next_id_++;
  line["id"] = id;
  write_all(in_, line.dump() + "\n");
  return id;
}

nlohmann::json CliSession::answer(int id, int timeout_ms) {
  std::unique_lock lock(mu_);
  // The condition is tested before waiting, so an answer that came earlier returns at once. It
  // stays in the map and can be asked for again.
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return answers_.count(id) != 0; });
  auto it = answers_.find(id);
  return it == answers_.end() ? nlohmann::json() : it->second;
}

nlohmann::json CliSession::command(const std::string& cmd, nlohmann::json args) {
  return call({{"cmd", cmd}, {"args", std::move(args)}});
}

// Closing stdin tells the child to end. The readers keep running during waitpid, since a child
// blocked on a full pipe could not exit, and are joined once it has. Later calls skip all this and
// just return the text.
std::string CliSession::finish() {
  if (!finished_) {
    finished_ = true;
    ::close(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A child ended by a signal gives -1, the same value status_ has before finish().
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out_reader_.join();
    err_reader_.join();
    ::close(out_);
    ::close(err_);
  }
  std::lock_guard lock(mu_);
  return stderr_;
}

}  // namespace tessel::test
