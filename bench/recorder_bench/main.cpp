// Measures the recorder's capture path: CPU time per minute of 48 kHz stereo audio
// (conversion, channel averaging, resampling, WAV and Base64 encoding, the upload body), and
// the peak memory of a 30-minute recording whose uploads stall for a while.
#include "core/answer.h"
#include "recorder/audio.h"
#include "recorder/recorder.h"
#include "support/synthetic_audio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tessel;
using namespace std::chrono_literals;

namespace {

// CPU time of the calling thread alone, so time spent asleep or used by other threads is not in
// it. A single reading means little; minute_cpu_ms subtracts two.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// `field` must include the colon, as in "VmRSS:", because the rest of the line goes to std::stol,
// which skips the blanks, stops before "kB" and throws if no number comes first. A field that is
// absent gives -1.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Speech-like test signal: a few tones with noise, 48 kHz stereo, as the device delivers it.
template <class T>
std::vector<T> make_minute(recorder::SampleFormat format) {
  // Interleaved values: 48,000 frames x 60 s x 2 channels = 5,760,000.
  std::vector<T> v(48000 * 60 * 2);
  // A fixed seed repeats the same noise, so runs can be compared.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (std::size_t i = 0; i < v.size() / 2; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const float s = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1330 * t)) + noise(rng);
    for (int ch = 0; ch < 2; ++ch) {
      const float x = ch == 0 ? s : 0.8f * s;
      // The upper clamp keeps the rounded value within 16 bits: 0.99 x 32768 gives 32440, while
      // 1.0 would give 32768, one more than an int16 holds. The lower end, -32768, fits.
      if (format == recorder::SampleFormat::F32) v[2 * i + ch] = static_cast<T>(x);
      else v[2 * i + ch] = static_cast<T>(std::lround(std::clamp(x, -1.0f, 0.99f) * 32768));
    }
  }
  return v;
}

// What the recorder does with one minute: the audio callback's work for every 10 ms block
// (convert, average, append under a lock), then two 30-second chunks through the silence
// gate, the resampler, 16-bit quantizing, the WAV file, Base64 and the JSON body.
template <class T>
double minute_cpu_ms(const std::vector<T>& audio, recorder::SampleFormat format, std::size_t& body_bytes) {
  // No other thread takes this lock here; it is there so that the cost of locking is part of the
  // measured time.
  std::mutex mu;
  std::vector<float> buffer;
  std::vector<float> converted;
  const double t0 = thread_cpu_ms();
  // 480 frames are 10 ms at 48 kHz; with two channels a block is 960 values, and a minute is 6,000
  // blocks.
  const std::size_t block = 480 * 2;
  for (std::size_t at = 0; at < audio.size(); at += block) {
    // append_mono adds to the end, so without this each block would put the earlier ones into the
    // buffer again. Clearing keeps the allocated capacity.
    converted.clear();
    recorder::append_mono({format, 2, audio.data() + at, std::min(block, audio.size() - at)}, converted);
    std::lock_guard lock(mu);
    buffer.insert(buffer.end(), converted.begin(), converted.end());
  }
  body_bytes = 0;
  for (int c = 0; c < 2; ++c) {
    // 1,440,000 mono samples are 30 s at 48 kHz. The two chunks need all 2,880,000 samples of the
    // minute, so shorter audio would take the iterators past the end of the buffer.
    std::vector<float> chunk(buffer.begin() + c * 1440000, buffer.begin() + (c + 1) * 1440000);
    // A silent chunk skips all encoding and adds nothing to body_bytes, so the test signal has to
    // be loud enough for the gate.
    if (recorder::is_silent(chunk)) continue;
    const json body = {{"audio", recorder::base64(recorder::chunk_wav(chunk, 48000))},
                       {"participantId", "p-1"},
                       {"speaker", "speaker"}};
    body_bytes += body.dump().size();
  }
  return thread_cpu_ms() - t0;
}

// A loopback upload service that reads each request, keeps nothing of it, and answers 200
// after `delay(i)` for the i-th request.
class SinkServer {
 public:
  explicit SinkServer(std::function<std::chrono::milliseconds(int)> delay) : delay_(std::move(delay)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname reads it back for
    // origin().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // Shutting down the listening socket makes the blocked accept fail, which ends loop() and lets
  // the join return. A request in progress is finished first, including its delay.
  ~SinkServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return n_; }
  std::size_t bytes() const { return bytes_; }

 private:
  // Serves one connection at a time, so a delayed answer also holds up every later upload, which
  // waits in the listen queue.
  void loop() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[65536];
      std::size_t body_left = 0;
      bool in_body = false;
      for (;;) {
        const ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        bytes_ += static_cast<std::size_t>(r);
        if (in_body) {
          // body_left is unsigned; the min stops it from wrapping round when more bytes arrive
          // than were announced.
          body_left -= std::min(body_left, static_cast<std::size_t>(r));
        } else {
          head.append(buf, static_cast<std::size_t>(r));
          const auto end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          auto cl = head.find("Content-Length: ");
          if (cl == std::string::npos) cl = head.find("content-length: ");
          // 16 is the length of "Content-Length: ". A request without that header counts as having
          // no body.
          const std::size_t length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
          // Part of the body may arrive with the headers. With the blank line at 150 in 200 bytes,
          // 200 - 150 - 4 = 46 body bytes are here already, and a length of 1000 leaves 954 to
          // read.
          const std::size_t have = head.size() - end - 4;
          body_left = length - std::min(length, have);
          in_body = true;
          head.clear();
        }
        if (in_body && body_left == 0) break;
      }
      // The request is counted before the delay, so requests() includes one that is still stalled.
      // delay_ gets the 0-based index.
      std::this_thread::sleep_for(delay_(n_++));
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::function<std::chrono::milliseconds(int)> delay_;
  int fd_ = -1;
  int port_ = 0;
  // Both counters are atomic because report_memory reads them while the server thread updates
  // them.
  std::atomic<int> n_{0};
  std::atomic<std::size_t> bytes_{0};
  std::thread thread_;
};

template <class T>
void report_cpu(const char* name, recorder::SampleFormat format) {
  const auto audio = make_minute<T>(format);
  std::vector<double> runs;
  std::size_t body = 0;
  // The audio is made once, outside the timed part. Of seven sorted runs, index 3 is the median;
  // `body` keeps the size from the last run.
  for (int i = 0; i < 7; ++i) runs.push_back(minute_cpu_ms(audio, format, body));
  std::sort(runs.begin(), runs.end());
  const double median = runs[runs.size() / 2];
  std::printf("  %-28s %7.1f ms CPU per minute of audio (median of %zu, min %.1f)  = %.3f %% of one core;"
              " upload bodies %.2f MB/min\n",
              name, median, runs.size(), runs.front(), median / 60000.0 * 100.0, static_cast<double>(body) / 1e6);
}

void report_memory() {
  // At 100x the 30 minutes take 18 s of real time, and a 60-second stall becomes 600 ms.
  constexpr double kSpeed = 100;   // simulated seconds per second
  constexpr double kMinutes = 30;
  constexpr int kStalled = 6;      // uploads that hang for the 60-second limit...
  constexpr int kFirstStalled = 6; // ...starting with this one (0-based)
  // A stall as long as the upload limit, in simulated time.
  SinkServer server([](int i) {
    return i >= kFirstStalled && i < kFirstStalled + kStalled ? std::chrono::milliseconds(static_cast<long>(60'000 / kSpeed))
                                                              : std::chrono::milliseconds(0);
  });
  auto source = std::make_shared<test::SyntheticSource>(std::vector<test::AudioScript>{
      {{48000, 2, recorder::SampleFormat::S16}, test::tone(48000, 220, 0.2f), kMinutes * 60, std::nullopt, kSpeed}});
  const long rss_before = status_kb("VmRSS:");
  rusage ru0{};
  getrusage(RUSAGE_SELF, &ru0);
  const auto t0 = std::chrono::steady_clock::now();
  {
    // The inner scope destroys the recorder before the second getrusage, so its shutdown is
    // counted too.
    recorder::RecState state(source);
    state.start({server.origin(), "jwt", "meeting", "p", "s"});
    // Sleeps the 18 s the recording lasts. The loop below then waits until 59 requests have been
    // counted (two a minute, less one), or until 36 s have passed since t0.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(kMinutes * 60 * 1000 / kSpeed)));
    // Let the backlog drain, then stop.
    while (server.requests() < static_cast<int>(kMinutes * 2) - 1 &&
           std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(static_cast<long>(kMinutes * 60 * 1000 / kSpeed) * 2))
      std::this_thread::sleep_for(10ms);
    state.stop();
    state.wait_idle(60s);
  }
  rusage ru1{};
  getrusage(RUSAGE_SELF, &ru1);
  const long hwm = status_kb("VmHWM:");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  %.0f simulated minutes of 48 kHz stereo at %.0fx, uploads %d..%d stalled 60 s each: %d uploads (%.1f MB)\n",
              kMinutes, kSpeed, kFirstStalled + 1, kFirstStalled + kStalled, server.requests(),
              static_cast<double>(server.bytes()) / 1e6);
  std::printf("  resident memory before %.1f MB, peak %.1f MB (peak - before = %.1f MB); %.1f s wall\n",
              static_cast<double>(rss_before) / 1024, static_cast<double>(hwm) / 1024,
              static_cast<double>(hwm - rss_before) / 1024, wall);
  // Seconds and microseconds are subtracted separately, and a negative microsecond part evens out:
  // from 2.9 s to 3.1 s is 1 - 0.8 = 0.2 s. Unlike thread_cpu_ms, this covers every thread of the
  // process.
  const double cpu_s = static_cast<double>(ru1.ru_utime.tv_sec - ru0.ru_utime.tv_sec + ru1.ru_stime.tv_sec - ru0.ru_stime.tv_sec) +
                       static_cast<double>(ru1.ru_utime.tv_usec - ru0.ru_utime.tv_usec + ru1.ru_stime.tv_usec - ru0.ru_stime.tv_usec) / 1e6;
  // The percentage is relative to the 1,800 s of simulated audio, not to wall time: 18 s of CPU
  // would be 1 %.
  std::printf("  process CPU for the whole simulation (synthetic device and loopback service included): %.2f s"
              " = %.3f %% of one core over %.0f minutes of audio\n",
              cpu_s, cpu_s / (kMinutes * 60) * 100.0, kMinutes);
}

}  // namespace

int main() {
  std::printf("recorder capture path, CPU (one thread, optimized build):\n");
  report_cpu<std::int16_t>("48 kHz stereo 16-bit", recorder::SampleFormat::S16);
  report_cpu<float>("48 kHz stereo 32-bit float", recorder::SampleFormat::F32);
  std::printf("recorder memory, 30-minute recording with stalled uploads:\n");
  report_memory();
  return 0;
}
