// One connection pool used by many threads at once (the media client): every answer is the
// right one, connections are kept and reused (counted by the server, never across proxy
// routes), no more than the pool's per-host limit are open, a cancel and a time limit still end
// a request (one waiting for a free connection too), and the pool's own thread ends with it.
#include "api/http.h"
#include "support/http_proxy.h"
#include "support/http_server.h"
#include "support/keep_alive_server.h"
#include "support/update_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tessel {
namespace {

// N bytes of a pattern of N: the answer to GET /N.
std::string body_for(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + n) % 26));
  return s;
}

// Answers GET /N with body_for(N), keeping the connection; counts the connections it accepted.
struct PatternServer : test::KeepAliveServer {
  PatternServer()
      : KeepAliveServer([](const std::string& path, const std::map<std::string, std::string>&) {
          return Reply{200, body_for(std::atoi(path.c_str() + 1))};
        }) {}
};

bool answered_with(const http::Result& res, int n) {
  const auto* r = std::get_if<http::Response>(&res);
  return r != nullptr && r->status == 200 && r->body == body_for(n);
}

TEST(HttpPool, RequestsOneAfterAnotherReuseOneConnection) {
  const struct {
    const char* name;
    bool pooled;
    int requests;
    int connections;
  } cases[] = {
      {"through a pool", true, 20, 1},
      // Requests of their own each open one: the server really counts what the client opens.
      {"each with a client of its own", false, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatternServer server;
    http::ConnectionPool pool;
    for (int i = 0; i < c.requests; ++i) {
      http::Request req{.url = server.origin() + "/" + std::to_string(100 + i)};
      if (c.pooled) req.pool = &pool;
      EXPECT_TRUE(answered_with(http::send(req), 100 + i)) << i;
    }
    EXPECT_EQ(server.connections(), c.connections);
  }
}

TEST(HttpPool, ManyThreadsAtOnceShareItsConnectionsSafely) {
  PatternServer server;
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
          if (answered_with(http::send(req), n)) ++exact;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(exact, kThreads * kEach);
    // Eight threads at once share the per-host limit's connections, opened once and kept.
    EXPECT_LE(server.connections(), http::ConnectionPool::kDefaultPerHost);
  }
  EXPECT_EQ(test::thread_count(), before) << "the pool's thread ends with the pool";
}

// Requests of one pool to one origin, some through a proxy and some direct (no_proxy): each
// kind keeps its own connections, so a direct request never rides the proxy's connection and
// the proxy's connection is still reused after direct ones.
TEST(HttpPool, KeepsConnectionsThroughAProxyApartFromDirectOnes) {
  PatternServer server;
  test::HttpProxy proxy;
  http::ConnectionPool pool;
  auto get = [&](int n) {
    http::Request req{.url = server.origin() + "/" + std::to_string(n)};
    req.pool = &pool;
    auto res = http::send(req);
    auto* r = std::get_if<http::Response>(&res);
    return r != nullptr && r->body == body_for(n);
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
  PatternServer server;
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
  EXPECT_EQ(std::get<http::Response>(res).body, body_for(5));
  hung.close();
}

TEST(HttpPool, ARequestWaitingForAFreeConnectionStillEndsOnCancelAndTimeLimit) {
  test::HttpServer hung([](const test::HttpRequest&) { return test::HttpReply::never(); });
  http::ConnectionPool pool(1);
  // The one connection to the host is taken by a request that is never answered.
  std::thread holder([&] {
    http::Request slow{.url = hung.origin() + "/held"};
    slow.pool = &pool;
    (void)http::send(slow);
  });
  // Should a waiting request not end by itself, closing the server frees the connection after
  // 20 s, so the test fails on the time taken instead of hanging.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hung.close();
  });

  if (hung.wait_for_requests(1, 20000)) {
    const auto t0 = std::chrono::steady_clock::now();
    http::Request limited{.url = hung.origin() + "/limited"};
    limited.pool = &pool;
    limited.timeout = std::chrono::milliseconds(300);
    const auto timed_out = http::send(limited);

    std::atomic<bool> cancel{false};
    http::Request cancelled{.url = hung.origin() + "/cancelled"};
    cancelled.pool = &pool;
    cancelled.cancel = &cancel;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel = true;
    });
    const auto cancelled_result = http::send(cancelled);
    canceller.join();

    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    for (const auto* res : {&timed_out, &cancelled_result}) {
      const auto* err = std::get_if<http::Error>(res);
      EXPECT_TRUE(err != nullptr && err->kind == http::Failure::Send);
    }
    // Neither reached the server: both waited for the held connection.
    EXPECT_EQ(hung.requests().size(), 1u);
  } else {
    ADD_FAILURE() << "the first request never reached the server";
  }

  finished = true;
  watchdog.join();
  holder.join();
}

}  // namespace
}  // namespace tessel
