#include "platform/open_url.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <variant>

extern char** environ;

namespace tessel::platform {

namespace {

// Starts the command; answers its process id or the system's error text.
std::variant<pid_t, std::string> spawn_open(const std::string& command, const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The browser must not read our input or write into our output (tessel-cli speaks JSON
  // lines there); its error output stays visible.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // A session of its own with default signal handling, so it outlives us unaffected.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::string arg0 = command;
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, command.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  return pid;
}

// Reaps it whenever it ends, so no zombie stays behind; nobody waits for the result.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::optional<std::string> open_url(const std::string& command, const std::string& url) {
  auto started = spawn_open(command, url);
  if (auto* failure = std::get_if<std::string>(&started)) return *failure;
  reap_later(std::get<pid_t>(started));
  return std::nullopt;
}

std::optional<std::string> open_url_watched(const std::string& command, const std::string& url,
                                            std::chrono::milliseconds watch) {
  auto started = spawn_open(command, url);
  if (auto* failure = std::get_if<std::string>(&started)) return *failure;
  const pid_t pid = std::get<pid_t>(started);
  const auto until = std::chrono::steady_clock::now() + watch;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
      if (WIFEXITED(status)) return command + " exited with status " + std::to_string(WEXITSTATUS(status));
      return command + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (got < 0 && errno != EINTR) return std::nullopt;  // not ours to wait for: it started
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running: a browser (or an opener that waits for it) has it.
  reap_later(pid);
  return std::nullopt;
}

}  // namespace tessel::platform
