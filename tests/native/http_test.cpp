// The HTTP layer against real loopback servers.
#include "api/http.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tessel {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

http::Response ok(const http::Result& r) {
  if (auto* e = std::get_if<http::Error>(&r)) ADD_FAILURE() << e->text();
  return std::get<http::Response>(r);
}
std::string error_text(const http::Result& r) {
  if (auto* e = std::get_if<http::Error>(&r)) return e->text();
  return "<answered " + std::to_string(std::get<http::Response>(r).status) + ">";
}

TEST(Http, SendsMethodHeadersBearerAndBody) {
  HttpServer server([](const HttpRequest&) { return HttpReply::json(200, R"({"a":1})"); });
  http::Request req;
  req.method = "PATCH";
  req.url = server.origin() + "/api/x?ws=a%2Fb";
  req.headers = {{"Content-Type", "application/json"}};
  req.bearer = "tok.en";
  req.body = R"({"k":null})";
  const auto res = ok(http::send(req));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.reason, "OK");
  EXPECT_EQ(res.body, R"({"a":1})");
  EXPECT_EQ(res.header("content-type"), "application/json");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "PATCH");
  EXPECT_EQ(got.target, "/api/x?ws=a%2Fb");
  EXPECT_EQ(got.header("authorization"), "Bearer tok.en");
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(got.header("expect"), "");
  EXPECT_EQ(got.body, R"({"k":null})");
}

TEST(Http, FailureTexts) {
  const int port = test::closed_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/me";
  EXPECT_EQ(error_text(http::send({.url = url})), "error sending request for url (" + url + ")");
  EXPECT_EQ(error_text(http::send({.url = "http://[::1"})), "builder error");
  // A header value that would smuggle another header is refused before sending.
  EXPECT_EQ(error_text(http::send({.url = url, .bearer = "a\r\nX-Evil: 1"})), "builder error");

  HttpServer loop([](const HttpRequest& r) {
    return HttpReply::make(302, "", {{"Location", r.target + "x"}});
  });
  const std::string loop_url = loop.origin() + "/r";
  EXPECT_EQ(error_text(http::send({.url = loop_url})), "error following redirect for url (" + loop_url + ")");

  // Status and headers arrive, then the connection drops before the promised body length.
  HttpServer cut([](const HttpRequest&) {
    return HttpReply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
  });
  EXPECT_EQ(error_text(http::send({.url = cut.origin() + "/"})), "error decoding response body");

  // Garbage instead of HTTP.
  HttpServer junk([](const HttpRequest&) { return HttpReply::bytes("SSH-2.0-OpenSSH\r\n"); });
  EXPECT_EQ(error_text(http::send({.url = junk.origin() + "/"})), "error sending request for url (" + junk.origin() + "/)");
}

TEST(Http, FollowsRedirectsAndReportsTheFinalAnswer) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target == "/old") return HttpReply::make(301, "", {{"Location", "/new"}});
    return HttpReply::json(200, "{}");
  });
  const auto res = ok(http::send({.url = server.origin() + "/old"}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.url, server.origin() + "/new");
  EXPECT_EQ(res.header("location"), std::nullopt);  // headers are the final answer's
}

TEST(Http, StatusTextsUseTheStandardOrTheSentPhrase) {
  struct Case {
    int status;
    std::string sent_reason;
    std::string expected;
  };
  const Case cases[] = {
      {404, "Not Found", "HTTP status client error (404 Not Found) for url (U)"},
      {401, "Unauthorized", "HTTP status client error (401 Unauthorized) for url (U)"},
      {502, "Bad Gateway", "HTTP status server error (502 Bad Gateway) for url (U)"},
      {404, "Nope", "HTTP status client error (404 Nope) for url (U)"},
      {599, "", "HTTP status server error (599 <unknown status code>) for url (U)"},
      {418, "", "HTTP status client error (418 I'm a teapot) for url (U)"},
      {200, "OK", ""},
      {399, "", ""},
  };
  for (const auto& c : cases) {
    http::Response r;
    r.status = c.status;
    r.reason = c.sent_reason;
    EXPECT_EQ(http::status_error_text(r, "U"), c.expected) << c.status;
  }
  // An HTTP/1.1 status line with no phrase at all.
  HttpServer server([](const HttpRequest&) { return HttpReply::bytes("HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n"); });
  const auto res = ok(http::send({.url = server.origin() + "/a?b=c"}));
  EXPECT_EQ(http::status_error_text(res, server.origin() + "/a?b=c"),
            "HTTP status client error (404 Not Found) for url (" + server.origin() + "/a?b=c)");
}

TEST(Http, ARequestWithoutAnswerWaitsUntilCancelledOrClosed) {
  HttpServer server([](const HttpRequest&) { return HttpReply::never(); });
  std::atomic<bool> cancel{false};
  auto pending = std::async(std::launch::async, [&] {
    return error_text(http::send({.url = server.origin() + "/slow", .cancel = &cancel}));
  });
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  cancel = true;
  EXPECT_EQ(pending.get(), "error sending request for url (" + server.origin() + "/slow)");

  auto second = std::async(std::launch::async, [&] { return error_text(http::send({.url = server.origin() + "/slow"})); });
  ASSERT_TRUE(server.wait_for_requests(2));
  server.close();
  EXPECT_EQ(second.get(), "error sending request for url (" + server.origin() + "/slow)");
}

TEST(Http, TimeLimit) {
  HttpServer server([](const HttpRequest&) { return HttpReply::never(); });
  EXPECT_EQ(error_text(http::send({.url = server.origin() + "/t", .timeout = std::chrono::milliseconds(200)})),
            "error sending request for url (" + server.origin() + "/t)");
}

TEST(Http, Encoders) {
  struct Case {
    std::string in, component, form;
  };
  const Case cases[] = {
      {"abc-._~XYZ09", "abc-._~XYZ09", "abc-._%7EXYZ09"},
      {"a/b&c=d?e#f", "a%2Fb%26c%3Dd%3Fe%23f", "a%2Fb%26c%3Dd%3Fe%23f"},
      {"a b+c", "a%20b%2Bc", "a+b%2Bc"},
      {"*", "%2A", "*"},
      {"영업", "%EC%98%81%EC%97%85", "%EC%98%81%EC%97%85"},
      {"", "", ""},
      {std::string("\0%", 2), "%00%25", "%00%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::encode_component(c.in), c.component) << c.in;
    EXPECT_EQ(http::form_encode(c.in), c.form) << c.in;
  }
}

TEST(Http, NormalizedUrl) {
  EXPECT_EQ(http::normalize_url("HTTP://Example.COM"), "http://example.com/");
  EXPECT_EQ(http::normalize_url("https://a.example/api/me?ws=x%2F"), "https://a.example/api/me?ws=x%2F");
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

TEST(Http, BodySinkAndSharedPool) {
  test::HttpServer server([](const test::HttpRequest&) { return test::HttpReply::make(200, std::string(100000, 'x')); });
  http::ConnectionPool pool;
  std::size_t got = 0;
  http::Request req{.url = server.origin() + "/big"};
  req.pool = &pool;
  req.body_sink = [&](std::string_view piece) {
    got += piece.size();
    return true;
  };
  auto res = http::send(req);
  ASSERT_TRUE(std::holds_alternative<http::Response>(res));
  EXPECT_EQ(got, 100000u);
  EXPECT_TRUE(std::get<http::Response>(res).body.empty());
  // A sink that refuses more stops the transfer as a body failure.
  req.body_sink = [](std::string_view) { return false; };
  EXPECT_EQ(error_text(http::send(req)), "error decoding response body");
}

}  // namespace
}  // namespace tessel
