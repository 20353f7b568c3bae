// Start-up bench probe: tessel-bench-probe [--pixel X,Y,R,G,B] [--settle-ms N] COMMAND [ARGS...]
// Starts the command, times how long until its window at the top-left of the X screen shows
// painted page content (more than a plain surface) and, with --pixel, until the point X,Y of the
// screen shows the colour R,G,B (a mark of one particular screen, such as the main frame), then
// samples the proportional set size of the whole process tree (UI, web and network processes)
// for N more milliseconds (default 2000) and prints
// {"paint_ms":…,"target_ms":…,"start_epoch_ms":…,"peak_pss_kb":…} before ending the tree.
// The screen is read straight from the X server every 5 ms (a single pixel for the mark), so a
// time is late by at most one look, a few milliseconds. start_epoch_ms is the launch on the wall
// clock, for matching the times other programs log.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

struct Mark {
  int x = -1, y = -1;
  unsigned r = 0, g = 0, b = 0;
};

// A mask's colour channel scaled to 0-255.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

bool marked(Display* d, const Mark& m) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), m.x, m.y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long p = XGetPixel(img, 0, 0);
  const bool same = channel(p, img->red_mask) == m.r && channel(p, img->green_mask) == m.g &&
                    channel(p, img->blue_mask) == m.b;
  XDestroyImage(img);
  return same;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  Mark mark;
  long settle_ms = 2000;
  int first = 1;
  for (; first + 1 < argc; first += 2) {
    const std::string opt = argv[first];
    if (opt == "--pixel") {
      if (std::sscanf(argv[first + 1], "%d,%d,%u,%u,%u", &mark.x, &mark.y, &mark.r, &mark.g, &mark.b) != 5) first = argc;
    } else if (opt == "--settle-ms") {
      settle_ms = std::atol(argv[first + 1]);
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--pixel X,Y,R,G,B] [--settle-ms N] COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const auto start = Clock::now();
  const long long start_epoch_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[first], argv + first);
    _exit(127);
  }
  long peak = 0;
  auto sample = [&] {
    long sum = 0;
    for (int pid : tree(child)) sum += pss_kb(pid);
    if (sum > peak) peak = sum;
  };
  double paint_ms = -1, target_ms = -1;
  const bool want_mark = mark.x >= 0;
  int polls = 0;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (paint_ms < 0 && painted(d)) paint_ms = ms_since(start);
    if (want_mark && target_ms < 0 && marked(d, mark)) target_ms = ms_since(start);
    if (paint_ms >= 0 && (!want_mark || target_ms >= 0)) break;
    if (++polls % 10 == 0) sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto settle = Clock::now();
  while (Clock::now() - settle < std::chrono::milliseconds(settle_ms)) {
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto members = tree(child);
  for (int pid : members) kill(pid, SIGTERM);
  waitpid(child, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int pid : members) kill(pid, SIGKILL);  // helpers of this tree that outlived their parent
  std::printf("{\"paint_ms\":%.1f,\"target_ms\":%.1f,\"start_epoch_ms\":%lld,\"peak_pss_kb\":%ld}\n", paint_ms,
              target_ms, start_epoch_ms, peak);
  XCloseDisplay(d);
  return paint_ms < 0 || (want_mark && target_ms < 0) ? 1 : 0;
}
