// Start-up bench probe: tessel-bench-probe COMMAND [ARGS...]
// Starts the command, times how long until its window at the top-left of the X screen shows
// painted page content (more than a plain surface), then samples the proportional set size of
// the whole process tree (UI, web and network processes) for two more seconds and prints
// {"paint_ms":…,"peak_pss_kb":…} before ending the tree.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::map<int, int> parents() {
  std::map<int, int> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  closedir(d);
  return out;
}

std::set<int> tree(int root) {
  const auto p = parents();
  std::set<int> out{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : p)
      if (out.count(ppid) && !out.count(pid)) grew = out.insert(pid).second;
  }
  return out;
}

long pss_kb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value;
  while (f >> key) {
    if (key == "Pss:") {
      f >> value;
      return value;
    }
    f.ignore(1 << 12, '\n');
  }
  return 0;
}

// True when the 1040x720 area at the screen's top-left shows more than one plain colour.
bool painted(Display* d) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, 1040, 720, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long first = XGetPixel(img, 520, 100);
  int differing = 0;
  for (int y = 0; y < 720 && differing < 50; y += 2)
    for (int x = 0; x < 1040 && differing < 50; x += 2)
      if (XGetPixel(img, x, y) != first) ++differing;
  XDestroyImage(img);
  return differing >= 50 && first != 0;  // the bare root window is black
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  long peak = 0;
  auto sample = [&] {
    long sum = 0;
    for (int pid : tree(child)) sum += pss_kb(pid);
    if (sum > peak) peak = sum;
  };
  double paint_ms = -1;
  int polls = 0;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (painted(d)) {
      paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    if (++polls % 10 == 0) sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto settle = Clock::now();
  while (Clock::now() - settle < std::chrono::seconds(2)) {
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto members = tree(child);
  for (int pid : members) kill(pid, SIGTERM);
  waitpid(child, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int pid : members) kill(pid, SIGKILL);  // helpers of this tree that outlived their parent
  std::printf("{\"paint_ms\":%.1f,\"peak_pss_kb\":%ld}\n", paint_ms, peak);
  XCloseDisplay(d);
  return paint_ms < 0 ? 1 : 0;
}
