// Many media range requests at once through the dmmedia handler and its shared media client,
// against a loopback upstream that honours Range: every answer must be a 206 whose body is
// exactly the asked slice, and the client must reuse its connections (the upstream counts the
// connections it accepted: no more than the pool's per-host limit). Run by bench/media-helgrind
// under Valgrind's Helgrind, which then reports any unsynchronised access (inside libcurl or
// elsewhere) of those concurrent transfers.
//   tessel-media-stress [THREADS] [REQUESTS_PER_THREAD]
#include "api/http.h"
#include "dm_media/media.h"
#include "shell/commands.h"

#include <microhttpd.h>
#include <sys/select.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMediaSize = 64 * 1024;

// The bytes of a media item: a pattern that differs per identifier and per offset.
char byte_at(const std::string& id, std::size_t i) {
  return static_cast<char>((i * 131 + id.size() * 7 + static_cast<unsigned char>(id.back())) & 0xff);
}

std::string slice(const std::string& id, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i <= to; ++i) s.push_back(byte_at(id, i));
  return s;
}

// Connections the upstream accepted: counted on its thread, read once that thread has ended.
int accepted = 0;

void on_connection(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) ++accepted;
}

MHD_Result upstream(void*, MHD_Connection* conn, const char*, const char*, const char*, const char*, size_t*,
                    void** request_state) {
  // libmicrohttpd closes the connection after an answer queued on the first call for a request
  // (its body may not have been read), so the answer waits for the second call.
  static int seen;
  if (*request_state == nullptr) {
    *request_state = &seen;
    return MHD_YES;
  }
  const char* msg = MHD_lookup_connection_value(conn, MHD_GET_ARGUMENT_KIND, "msg");
  const char* range = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "Range");
  const std::string id = msg != nullptr ? msg : "x";
  std::size_t from = 0, to = kMediaSize - 1;
  int status = 200;
  unsigned long a = 0, b = 0;
  if (range != nullptr && std::sscanf(range, "bytes=%lu-%lu", &a, &b) == 2 && a <= b && b < kMediaSize) {
    from = a;
    to = b;
    status = 206;
  }
  const std::string body = slice(id.empty() ? "x" : id, from, to);
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(r, "Content-Type", "audio/mp4");
  if (status == 206) {
    const std::string cr = "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(kMediaSize);
    MHD_add_response_header(r, "Content-Range", cr.c_str());
  }
  const MHD_Result q = MHD_queue_response(conn, static_cast<unsigned>(status), r);
  MHD_destroy_response(r);
  return q;
}

// The upstream's one thread: libmicrohttpd without a thread of its own, driven here until
// stopped, so the daemon's state is only touched by this thread (and by main once it ended).
class UpstreamThread {
 public:
  explicit UpstreamThread(MHD_Daemon* d) : d_(d), thread_([this] { run(); }) {}
  ~UpstreamThread() { stop(); }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      fd_set rs, ws, es;
      FD_ZERO(&rs);
      FD_ZERO(&ws);
      FD_ZERO(&es);
      MHD_socket max = 0;
      if (MHD_get_fdset(d_, &rs, &ws, &es, &max) != MHD_YES) return;
      MHD_UNSIGNED_LONG_LONG wait_ms = 50, next = 0;  // 50 ms at most, to see the stop
      if (MHD_get_timeout(d_, &next) == MHD_YES && next < wait_ms) wait_ms = next;
      timeval tv{0, static_cast<suseconds_t>(wait_ms * 1000)};
      ::select(max + 1, &rs, &ws, &es, &tv);
      MHD_run_from_select(d_, &rs, &ws, &es);
    }
  }

  MHD_Daemon* d_;
  std::mutex mu_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const int per_thread = argc > 2 ? std::atoi(argv[2]) : 24;
  MHD_Daemon* d = MHD_start_daemon(MHD_NO_FLAG, 0, nullptr, nullptr, &upstream, nullptr, MHD_OPTION_CONNECTION_LIMIT,
                                   256u, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, nullptr, MHD_OPTION_END);
  if (d == nullptr) {
    std::fprintf(stderr, "upstream did not start\n");
    return 2;
  }
  const int port = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port;
  UpstreamThread upstream_thread(d);

  tessel::Config config;
  config.service_origin = "http://127.0.0.1:" + std::to_string(port);
  {
    tessel::CommandHost host(config);
    const tessel::Context& ctx = host.table().context();
    tessel::dm_media::auth(ctx, "stress-token", "stress-workspace");

    // Each thread counts its own answers; the counts are added up once the threads are joined.
    // The answers arrive through a mutex and a condition variable, an ordering Helgrind sees.
    struct Tally {
      int exact = 0, wrong = 0;
    };
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        struct Answers {
          std::mutex mu;
          std::condition_variable cv;
          std::vector<std::optional<tessel::dm_media::SchemeResponse>> got;
          int pending = 0;
        } answers;
        answers.got.resize(static_cast<std::size_t>(per_thread));
        answers.pending = per_thread;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        const std::string id = "voice_" + std::to_string(t);
        for (int i = 0; i < per_thread; ++i) {
          const std::size_t from = static_cast<std::size_t>((t * 977 + i * 4099) % (kMediaSize - 2048));
          const std::size_t to = from + 512 + static_cast<std::size_t>((i * 37) % 1500);
          ranges.emplace_back(from, to);
          tessel::dm_media::handle_scheme_request(
              ctx,
              {"dmmedia://localhost/" + id,
               {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to)}, {"Origin", "tessel://app"}}},
              [&answers, i](tessel::dm_media::SchemeResponse r) {
                std::lock_guard lock(answers.mu);
                answers.got[static_cast<std::size_t>(i)] = std::move(r);
                --answers.pending;
                answers.cv.notify_all();
              });
        }
        std::unique_lock lock(answers.mu);
        answers.cv.wait(lock, [&answers] { return answers.pending == 0; });
        Tally& tally = tallies[static_cast<std::size_t>(t)];
        for (std::size_t i = 0; i < answers.got.size(); ++i) {
          const auto& r = *answers.got[i];
          const bool ok = r.status == 206 && r.body == slice(id, ranges[i].first, ranges[i].second);
          ++(ok ? tally.exact : tally.wrong);
        }
      });
    }
    for (auto& th : pool) th.join();
    int exact = 0, wrong = 0;
    for (const Tally& tally : tallies) {
      exact += tally.exact;
      wrong += tally.wrong;
    }
    upstream_thread.stop();  // the count of connections is final once its thread has ended
    MHD_stop_daemon(d);
    const int requests = threads * per_thread;
    const int connections = accepted;
    const bool reused = connections <= tessel::http::ConnectionPool::kDefaultPerHost;
    std::printf("requests: %d, byte-exact 206 answers: %d, wrong: %d\n", requests, exact, wrong);
    std::printf("connections: %d accepted by the upstream for %d requests (%s, limit %ld per host)\n", connections,
                requests, reused ? "reused" : "NOT reused", tessel::http::ConnectionPool::kDefaultPerHost);
    return wrong == 0 && exact == requests && reused ? 0 : 1;
  }
}
