// Many media range requests at once through the dmmedia handler and its shared media client,
// against a loopback upstream that honours Range: every answer must be a 206 whose body is
// exactly the asked slice. Run by bench/media-helgrind under Valgrind's Helgrind, which then
// reports any unsynchronised access (inside libcurl or elsewhere) of those concurrent transfers.
//   tessel-media-stress [THREADS] [REQUESTS_PER_THREAD]
#include "dm_media/media.h"
#include "shell/commands.h"

#include <microhttpd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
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

MHD_Result upstream(void*, MHD_Connection* conn, const char*, const char*, const char*, const char*, size_t*,
                    void**) {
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

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const int per_thread = argc > 2 ? std::atoi(argv[2]) : 24;
  MHD_Daemon* d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr, &upstream,
                                   nullptr, MHD_OPTION_CONNECTION_LIMIT, 256u, MHD_OPTION_END);
  if (d == nullptr) {
    std::fprintf(stderr, "upstream did not start\n");
    return 2;
  }
  const int port = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port;

  tessel::Config config;
  config.service_origin = "http://127.0.0.1:" + std::to_string(port);
  {
    tessel::CommandHost host(config);
    const tessel::Context& ctx = host.table().context();
    tessel::dm_media::auth(ctx, "stress-token", "stress-workspace");

    std::atomic<int> exact{0}, wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        std::vector<std::future<tessel::dm_media::SchemeResponse>> answers;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        const std::string id = "voice_" + std::to_string(t);
        for (int i = 0; i < per_thread; ++i) {
          const std::size_t from = static_cast<std::size_t>((t * 977 + i * 4099) % (kMediaSize - 2048));
          const std::size_t to = from + 512 + static_cast<std::size_t>((i * 37) % 1500);
          ranges.emplace_back(from, to);
          auto p = std::make_shared<std::promise<tessel::dm_media::SchemeResponse>>();
          answers.push_back(p->get_future());
          tessel::dm_media::handle_scheme_request(
              ctx,
              {"dmmedia://localhost/" + id,
               {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to)}, {"Origin", "tessel://app"}}},
              [p](tessel::dm_media::SchemeResponse r) { p->set_value(std::move(r)); });
        }
        for (std::size_t i = 0; i < answers.size(); ++i) {
          const auto r = answers[i].get();
          const bool ok = r.status == 206 && r.body == slice(id, ranges[i].first, ranges[i].second);
          (ok ? exact : wrong)++;
        }
      });
    }
    for (auto& th : pool) th.join();
    std::printf("requests: %d, byte-exact 206 answers: %d, wrong: %d\n", threads * per_thread, exact.load(),
                wrong.load());
    MHD_stop_daemon(d);
    return wrong.load() == 0 && exact.load() == threads * per_thread ? 0 : 1;
  }
}
