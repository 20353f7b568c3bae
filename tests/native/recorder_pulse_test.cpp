// The recorder through a real PulseAudio daemon: a private daemon whose default source is a
// pipe, fed with synthesized speech at real-time pace.
#include "recorder/recorder.h"
#include "recorder/texts.h"
#include "shell/commands.h"
#include "support/http_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

extern char** environ;

namespace tessel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// Runs a shell command line; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A PulseAudio daemon of this test's own user, with private runtime, state and home folders.
class PulseDaemon {
 public:
  // `modules`: lines of the daemon's start-up script after the native protocol, given the
  // daemon's private folder.
  explicit PulseDaemon(const std::function<std::vector<std::string>(const fs::path&)>& script_lines) {
    char tmpl[] = "/tmp/tessel-pulse-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    const std::vector<std::string> modules = script_lines(dir_);
    fs::create_directories(dir_ / "runtime");
    fs::create_directories(dir_ / "home");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    {
      std::ofstream script(dir_ / "daemon.pa");
      script << "load-module module-native-protocol-unix\n";
      for (const auto& m : modules) script << m << "\n";
    }
    const std::string home = "HOME=" + (dir_ / "home").string();
    const std::string xdg = "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string();
    const std::string rt = "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string();
    const std::string state = "PULSE_STATE_PATH=" + (dir_ / "home").string();
    const std::string script = (dir_ / "daemon.pa").string();
    std::vector<std::string> env_strings{home, xdg, rt, state, "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    // setpriv asks the kernel to end the daemon with this process: a run the thread checker
    // halts (or any other abrupt end) runs no destructor, and must not leave a daemon behind.
    std::vector<std::string> arg_strings{"setpriv", "--pdeathsig", "TERM", "pulseaudio", "--system=no", "--exit-idle-time=-1", "-n", "--daemonize=no",
                                         "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                         "-F", script};
    std::vector<char*> args;
    for (auto& a : arg_strings) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (dir_ / "daemon.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "setpriv", &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("pulseaudio did not start");
    // Ready once the control tool gets an answer.
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!ctl("info")) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("pulseaudio not ready: " + log_text());
      std::this_thread::sleep_for(50ms);
    }
  }

  ~PulseDaemon() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  std::string server() const { return "unix:" + (dir_ / "runtime" / "native").string(); }
  fs::path dir() const { return dir_; }

  std::optional<std::string> ctl(const std::string& args) const {
    return run("pactl -s " + quote(server()) + " " + args + " 2>/dev/null");
  }

  // Whether a client connects a recording stream within 10 s.
  bool wait_for_recording_stream() const {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ctl("list source-outputs short").value_or("").empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::string log_text() const {
    std::ifstream in(dir_ / "daemon.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string decode_base64(const std::string& in) {
  const std::string path = "/tmp/tessel-b64-" + std::to_string(::getpid());
  { std::ofstream(path) << in; }
  auto out = run("base64 -d " + path);
  fs::remove(path);
  return out.value_or("");
}

double rms16(const std::int16_t* v, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(v[i]) * v[i];
  return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n)) / 32767.0;
}

// Writes `raw` (frames of `frame` bytes at `rate`) into the pipe at real-time pace, 20 ms at a
// time (the pipe is not clocked), from `t0` on; gives up early once `until` has passed.
void play(int fd, const std::string& raw, std::size_t frame, int rate, std::chrono::steady_clock::time_point t0,
          std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max()) {
  const std::size_t block = frame * static_cast<std::size_t>(rate / 50);
  for (std::size_t at = 0, k = 0; at < raw.size(); at += block, ++k) {
    std::this_thread::sleep_until(t0 + k * 20ms);
    if (std::chrono::steady_clock::now() >= until) return;
    const std::size_t n = std::min(block, raw.size() - at);
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, raw.data() + at + done, n - done);
      if (w < 0 && errno == EAGAIN) return;  // a non-blocking pipe nobody reads any more
      ASSERT_GT(w, 0);
      done += static_cast<std::size_t>(w);
    }
  }
}

// The seconds of 16 kHz audio in an uploaded chunk's body.
double uploaded_seconds(const std::string& request_body) {
  const std::string wav = decode_base64(json::parse(request_body).at("audio"));
  return wav.size() > 44 ? static_cast<double>((wav.size() - 44) / 2) / 16000.0 : 0.0;
}

struct Recorded {
  std::size_t uploads = 0;
  double seconds = 0;
  double rms = 0;
};

class RecorderPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A write to a pipe whose reader went away fails the test instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto dir = fs::temp_directory_path() / ("tessel-speech-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    speech_wav_ = (dir / "speech.wav").string();
    if (!run("espeak-ng -w " + quote(speech_wav_) +
             " 'The meeting recorder captures speech from the default microphone and uploads it in chunks.'"))
      speech_wav_.clear();
  }
  static void TearDownTestSuite() {
    if (!speech_wav_.empty()) fs::remove_all(fs::path(speech_wav_).parent_path());
  }

  void SetUp() override {
    if (speech_wav_.empty()) GTEST_FAIL() << "espeak-ng could not synthesize speech";
  }

  // Converts the speech to raw samples in a pipe source's format.
  static std::string raw_speech(const char* sox_encoding, int rate, int channels, const fs::path& out) {
    const auto ok = run("sox " + quote(speech_wav_) + " -t raw -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                        " " + sox_encoding + " -L " + quote(out.string()));
    EXPECT_TRUE(ok) << "sox failed";
    return read_file(out);
  }

  // The reference: the same speech at 16 kHz mono 16-bit.
  static double reference_rms() {
    const auto path = fs::path(speech_wav_).parent_path() / "ref.raw";
    const std::string raw = raw_speech("-e signed -b 16", 16000, 1, path);
    return rms16(reinterpret_cast<const std::int16_t*>(raw.data()), raw.size() / 2);
  }

  static inline std::string speech_wav_;
};

struct Shell {
  explicit Shell(const std::string& pulse_server) : server([](const HttpRequest&) { return HttpReply::json(200, "{}"); }) {
    Config config;
    config.service_origin = server.origin();
    host = std::make_unique<CommandHost>(config);
    host->registry().put(std::make_shared<recorder::RecState>(recorder::pulse_source("tessel-test", pulse_server)));
  }
  ~Shell() { host.reset(); }

  Answer call(std::string_view name, const json& args = json::object()) {
    std::promise<Answer> p;
    auto f = p.get_future();
    host->table().invoke(name, args, [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  Answer start() { return call("rec_start", {{"jwt", "j"}, {"meetingId", "m"}, {"participantId", ""}, {"speaker", "s"}}); }
  recorder::RecState& rec() { return *host->registry().find<recorder::RecState>(); }

  test::RecorderLogCapture logs;
  HttpServer server;
  std::unique_ptr<CommandHost> host;
};

TEST_F(RecorderPulse, RecordsWhatThePipeSourcePlays) {
  struct Case {
    const char* pulse_format;  // the pipe source's sample format
    const char* sox_encoding;
    int rate;
    int channels;
    int bytes;
  };
  const Case cases[] = {
      {"s16le", "-e signed -b 16", 48000, 2, 2},
      // 24-bit microphones are common; the server converts them to float for the recorder.
      // (24 bits in 32-bit words: the pipe source of this server version cannot take 3-byte
      // frames.)
      {"s24-32le", "-e signed -b 32", 44100, 1, 4},
  };
  const double want_rms = reference_rms();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pulse_format);
    PulseDaemon daemon([&](const fs::path& dir) {
      return std::vector<std::string>{
          "load-module module-null-sink sink_name=out",
          "load-module module-pipe-source source_name=mic file=" + (dir / "mic.fifo").string() + " format=" +
              c.pulse_format + " rate=" + std::to_string(c.rate) + " channels=" + std::to_string(c.channels),
          "set-default-source mic"};
    });
    const fs::path fifo = daemon.dir() / "mic.fifo";
    std::string raw = raw_speech(c.sox_encoding, c.rate, c.channels, daemon.dir() / "speech.raw");
    if (std::string(c.pulse_format) == "s24-32le") {
      // 24-bit samples in the low three bytes of each word.
      for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
        std::int32_t v;
        std::memcpy(&v, raw.data() + i, 4);
        v >>= 8;
        std::memcpy(raw.data() + i, &v, 4);
      }
    }
    const std::size_t frame = static_cast<std::size_t>(c.bytes * c.channels);
    const double played = static_cast<double>(raw.size() / frame) / c.rate;
    ASSERT_GT(played, 3.0);

    // The writer stays open for the whole recording, so the source hears nothing but what is
    // written.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    Shell shell(daemon.server());
    ASSERT_TRUE(shell.start().is_ok());
    // Nothing written before the recorder's stream is connected is heard.
    ASSERT_TRUE(daemon.wait_for_recording_stream()) << "the recorder never connected";
    EXPECT_EQ(shell.call("rec_status").value().at("running"), true);

    play(fd, raw, frame, c.rate, std::chrono::steady_clock::now());
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(shell.call("rec_stop").is_ok());
    ASSERT_TRUE(shell.rec().wait_idle(30s));
    ::close(fd);

    ASSERT_EQ(shell.server.requests().size(), 1u);
    const json body = json::parse(shell.server.requests()[0].body);
    const std::string wav = decode_base64(body.at("audio"));
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    const auto* pcm = reinterpret_cast<const std::int16_t*>(wav.data() + 44);
    const std::size_t n = (wav.size() - 44) / 2;
    const double seconds = static_cast<double>(n) / 16000.0;
    EXPECT_NEAR(seconds, played, 0.15) << "played " << played << " s";
    EXPECT_NEAR(rms16(pcm, n), want_rms, want_rms * 0.1);
    EXPECT_TRUE(shell.logs.sink().wait_for(recorder::texts::kRecordingEnded, 1s));
  }
}

// The device keeps delivering after the user pressed stop; none of that leaves the machine. A
// stop after half a second of speech uploads nothing; a stop after 1.6 s uploads those 1.6 s
// only, although the capture loop notices the stop up to a second later.
TEST_F(RecorderPulse, NothingCapturedAfterTheStopIsUploaded) {
  const struct {
    std::chrono::milliseconds stop_after;
    std::size_t uploads;
  } cases[] = {{500ms, 0}, {1600ms, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_after.count());
    PulseDaemon daemon([&](const fs::path& dir) {
      return std::vector<std::string>{"load-module module-pipe-source source_name=mic file=" + (dir / "mic.fifo").string() +
                                          " format=s16le rate=48000 channels=1",
                                      "set-default-source mic"};
    });
    const std::string raw = raw_speech("-e signed -b 16", 48000, 1, daemon.dir() / "speech.raw");
    ASSERT_GT(raw.size(), 48000u * 2 * 3);
    const int fd = ::open((daemon.dir() / "mic.fifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // Once the recorder has let go of the source, the server may stop reading the pipe: the
    // speaker then stops instead of blocking.
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);

    Shell shell(daemon.server());
    ASSERT_TRUE(shell.start().is_ok());
    ASSERT_TRUE(daemon.wait_for_recording_stream()) << "the recorder never connected";
    // Speech plays on for two seconds past the stop, as a microphone would.
    const auto t0 = std::chrono::steady_clock::now();
    std::thread speaker([&] { play(fd, raw, 2, 48000, t0, t0 + c.stop_after + 2s); });
    std::this_thread::sleep_until(t0 + c.stop_after);
    EXPECT_TRUE(shell.call("rec_stop").is_ok());
    speaker.join();
    ASSERT_TRUE(shell.rec().wait_idle(30s));
    ::close(fd);

    const auto requests = shell.server.requests();
    ASSERT_EQ(requests.size(), c.uploads);
    if (c.uploads == 1) {
      const double seconds = uploaded_seconds(requests[0].body);
      EXPECT_LE(seconds, 1.6 + 0.05);
      EXPECT_GE(seconds, 1.2);
    }
    EXPECT_TRUE(shell.logs.sink().wait_for(recorder::texts::kRecordingEnded, 1s));
  }
}

TEST_F(RecorderPulse, NoInputDevice) {
  // No sound server at all, and a server whose only source is an output's monitor.
  PulseDaemon daemon([](const fs::path&) { return std::vector<std::string>{"load-module module-null-sink sink_name=out"}; });
  const std::string servers[] = {"unix:" + (daemon.dir() / "missing" / "native").string(), daemon.server()};
  for (const auto& server : servers) {
    SCOPED_TRACE(server);
    Shell shell(server);
    EXPECT_EQ(shell.start().value(), nullptr);
    ASSERT_TRUE(shell.rec().wait_idle(30s));
    EXPECT_EQ(shell.call("rec_status").value().at("running"), false);
    EXPECT_EQ(shell.logs.sink().count(recorder::texts::kNoInputDevice), 1u);
    EXPECT_TRUE(shell.server.requests().empty());
  }
}

TEST_F(RecorderPulse, SoundServerGoingAwayIsLoggedAndRecordingGoesOn) {
  PulseDaemon daemon([](const fs::path& dir) {
    return std::vector<std::string>{"load-module module-pipe-source source_name=mic file=" + (dir / "mic.fifo").string(),
                                    "set-default-source mic"};
  });
  Shell shell(daemon.server());
  ASSERT_TRUE(shell.start().is_ok());
  ASSERT_TRUE(daemon.wait_for_recording_stream()) << "the recorder never connected";
  daemon.stop();
  // One error line with the client library's text (for example "Connection terminated").
  const std::string prefix = recorder::texts::kStreamError;
  auto stream_errors = [&] {
    std::vector<test::LogRecord> out;
    for (const auto& r : shell.logs.sink().records())
      if (r.text.rfind(prefix, 0) == 0 && r.text.size() > prefix.size()) out.push_back(r);
    return out;
  };
  const auto until_logged = std::chrono::steady_clock::now() + 10s;
  while (stream_errors().empty() && std::chrono::steady_clock::now() < until_logged) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1500ms);  // a turn or more
  EXPECT_EQ(shell.call("rec_status").value().at("running"), true);
  EXPECT_TRUE(shell.call("rec_stop").is_ok());
  ASSERT_TRUE(shell.rec().wait_idle(30s));
  const auto errors = stream_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, spdlog::level::err);
  EXPECT_EQ(shell.logs.sink().count(recorder::texts::kRecordingEnded), 1u);
}

}  // namespace
}  // namespace tessel
