/*
 * Holds a relaunched instance back until the process it replaces has ended, polling that process's
 * state under /proc every 20 ms up to a deadline.
 */
#include "core/instance.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace tessel {

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (comm) S ..." — the command name may hold spaces and parentheses; the state follows
  // the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  // A zombie keeps its stat entry until its parent reaps it, so the file's existence alone would
  // not show that the process has ended.
  return state != 'Z' && state != 'X';
}

void wait_for_replaced_instance(std::chrono::milliseconds limit) {
  const char* value = std::getenv(kReplacesPidVariable);
  if (value == nullptr) return;
  const std::string_view text(value);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  ::unsetenv(kReplacesPidVariable);
  // Trailing characters make the value unusable: "123x" returns without waiting.
  if (ec != std::errc() || end != text.data() + text.size()) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_alive(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tessel
