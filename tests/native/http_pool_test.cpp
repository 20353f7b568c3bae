// One connection pool used by many threads at once (the media client): every answer is the
// right one, connections are kept and reused (never across proxy routes), a cancel and a time
// limit still end a request, and the pool's own thread ends with it.
#include "api/http.h"
#include "support/http_proxy.h"
#include "support/http_server.h"
#include "support/update_kit.h"

#include <gtest/gtest.h>
#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tessel {
namespace {

// Answers GET /N with N bytes of a pattern of N, keeping the connection open.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr, &answer, this,
                               MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this, MHD_OPTION_END);
    port_ = daemon_ != nullptr ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port : 0;
  }
  ~KeepAliveServer() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  static std::string body_for(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + n) % 26));
    return s;
  }

 private:
  static void on_connection(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) ++static_cast<KeepAliveServer*>(cls)->connections_;
  }
  static MHD_Result answer(void*, MHD_Connection* conn, const char* url, const char*, const char*, const char*,
                           size_t*, void** request) {
    // The first call only announces the request: an answer queued then, before the request has
    // been read to its end, makes the server close the connection after it.
    if (*request == nullptr) {
      *request = conn;
      return MHD_YES;
    }
    const std::string body = body_for(std::atoi(url + 1));
    MHD_Response* r =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    const MHD_Result q = MHD_queue_response(conn, 200, r);
    MHD_destroy_response(r);
    return q;
  }
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::atomic<int> connections_{0};
};

TEST(HttpPool, ManyThreadsAtOnceShareItsConnectionsSafely) {
  KeepAliveServer server;
  const int before = test::thread_count();
  {
    http::ConnectionPool pool;
    constexpr int kThreads = 8, kEach = 25;
    std::atomic<int> exact{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const int n = 1000 + t * 97 + i * 13;
          http::Request req{.url = server.origin() + "/" + std::to_string(n)};
          req.pool = &pool;
          auto res = http::send(req);
          if (auto* r = std::get_if<http::Response>(&res); r && r->status == 200 && r->body == KeepAliveServer::body_for(n))
            ++exact;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(exact, kThreads * kEach);
    EXPECT_LE(server.connections(), kThreads * 2) << "connections are kept and reused";
  }
  EXPECT_EQ(test::thread_count(), before) << "the pool's thread ends with the pool";
}

// Requests of one pool to one origin, some through a proxy and some direct (no_proxy): each
// kind keeps its own connections, so a direct request never rides the proxy's connection and
// the proxy's connection is still reused after direct ones.
TEST(HttpPool, KeepsConnectionsThroughAProxyApartFromDirectOnes) {
  KeepAliveServer server;
  test::HttpProxy proxy;
  http::ConnectionPool pool;
  auto get = [&](int n) {
    http::Request req{.url = server.origin() + "/" + std::to_string(n)};
    req.pool = &pool;
    auto res = http::send(req);
    auto* r = std::get_if<http::Response>(&res);
    return r != nullptr && r->body == KeepAliveServer::body_for(n);
  };
  {
    test::ProxyEnvironment env({{"http_proxy", proxy.url()}});
    EXPECT_TRUE(get(10));
    EXPECT_TRUE(get(11));
  }
  EXPECT_EQ(proxy.seen().size(), 2u);
  {
    test::ProxyEnvironment env({{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}});
    EXPECT_TRUE(get(12));
    EXPECT_TRUE(get(13));
  }
  EXPECT_EQ(proxy.seen().size(), 2u) << "a direct request went through the proxy's connection";
  {
    test::ProxyEnvironment env({{"http_proxy", proxy.url()}});
    EXPECT_TRUE(get(14));
  }
  EXPECT_EQ(proxy.seen().size(), 3u);
  EXPECT_EQ(proxy.connections(), 1) << "the connection to the proxy is kept for the pool's proxied requests";
  // The proxy opens a connection to the origin for each request it carries; the two direct
  // requests share one of their own.
  EXPECT_EQ(server.connections(), 4);
}

TEST(HttpPool, CancelAndTimeLimitEndARequestInThePool) {
  test::HttpServer hung([](const test::HttpRequest&) { return test::HttpReply::never(); });
  KeepAliveServer server;
  http::ConnectionPool pool;
  std::atomic<bool> cancel{false};
  http::Request slow{.url = hung.origin() + "/slow"};
  slow.pool = &pool;
  slow.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto res = http::send(slow);
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<http::Error>(res));
  EXPECT_EQ(std::get<http::Error>(res).kind, http::Failure::Send);

  http::Request limited{.url = hung.origin() + "/slow"};
  limited.pool = &pool;
  limited.timeout = std::chrono::milliseconds(300);
  res = http::send(limited);
  ASSERT_TRUE(std::holds_alternative<http::Error>(res));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The pool still serves other requests afterwards.
  http::Request ok{.url = server.origin() + "/5"};
  ok.pool = &pool;
  res = http::send(ok);
  ASSERT_TRUE(std::holds_alternative<http::Response>(res));
  EXPECT_EQ(std::get<http::Response>(res).body, KeepAliveServer::body_for(5));
  hung.close();
}

}  // namespace
}  // namespace tessel
