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

// A request for `url` through `pool`.
http::Request pooled(http::ConnectionPool& pool, std::string url) {
  http::Request req{.url = std::move(url)};
  req.pool = &pool;
  return req;
}

// GET /N through `pool`: whether it was answered with body_for(N).
bool pooled_get(http::ConnectionPool& pool, const PatternServer& server, int n) {
  return answered_with(http::send(pooled(pool, server.origin() + "/" + std::to_string(n))), n);
}

// Sends `req` and sets its cancel flag 300 ms later.
http::Result send_cancelled_soon(http::Request req) {
  std::atomic<bool> cancel{false};
  req.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  auto res = http::send(req);
  canceller.join();
  return res;
}

// Sends `req` with a time limit of 300 ms.
http::Result send_limited(http::Request req) {
  req.timeout = std::chrono::milliseconds(300);
  return http::send(req);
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
      if (c.pooled) {
        EXPECT_TRUE(pooled_get(pool, server, 100 + i)) << i;
      } else {
        EXPECT_TRUE(answered_with(http::send({.url = server.origin() + "/" + std::to_string(100 + i)}), 100 + i)) << i;
      }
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
          if (pooled_get(pool, server, 1000 + t * 97 + i * 13)) ++exact;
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
  auto get = [&](int n) { return pooled_get(pool, server, n); };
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
  const auto t0 = std::chrono::steady_clock::now();
  auto res = send_cancelled_soon(pooled(pool, hung.origin() + "/slow"));
  ASSERT_TRUE(std::holds_alternative<http::Error>(res));
  EXPECT_EQ(std::get<http::Error>(res).kind, http::Failure::Send);

  res = send_limited(pooled(pool, hung.origin() + "/slow"));
  ASSERT_TRUE(std::holds_alternative<http::Error>(res));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The pool still serves other requests afterwards.
  res = http::send(pooled(pool, server.origin() + "/5"));
  ASSERT_TRUE(std::holds_alternative<http::Response>(res));
  EXPECT_EQ(std::get<http::Response>(res).body, body_for(5));
  hung.close();
}

TEST(HttpPool, ARequestWaitingForAFreeConnectionStillEndsOnCancelAndTimeLimit) {
  test::HttpServer hung([](const test::HttpRequest&) { return test::HttpReply::never(); });
  http::ConnectionPool pool(1);
  // The one connection to the host is taken by a request that is never answered.
  std::thread holder([&] { (void)http::send(pooled(pool, hung.origin() + "/held")); });
  // Should a waiting request not end by itself, closing the server frees the connection after
  // 20 s, so the test fails on the time taken instead of hanging.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hung.close();
  });

  if (hung.wait_for_requests(1, 20000)) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto timed_out = send_limited(pooled(pool, hung.origin() + "/limited"));
    const auto cancelled_result = send_cancelled_soon(pooled(pool, hung.origin() + "/cancelled"));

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
