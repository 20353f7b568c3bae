// How the service's answers become command results, one group per answer style, and what
// every style does when the service misbehaves.
#include "api/service.h"
#include "api_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessel {
namespace {

using json = nlohmann::json;
using test::AppCommands;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;
using test::outcome;

// The slash in orgId makes escaping visible: the URLs in the expected texts carry it as o%2F1.
const json kArgs = {{"jwt", "t"}, {"orgId", "o/1"}};

struct Case {
  const char* what;
  HttpReply reply;
  std::string expected;  // "$" stands for the service origin
};

// The search resumes behind the inserted origin, so inserted text is not scanned again and the
// loop ends even if an origin contained a "$" itself.
std::string expand(std::string s, const std::string& origin) {
  for (auto at = s.find('$'); at != std::string::npos; at = s.find('$', at + origin.size())) s.replace(at, 1, origin);
  return s;
}

// Runs `command` against each reply.
void check(const std::string& command, const json& args, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Each case gets its own server, so the origin can differ from case to case, and the expected
    // text is expanded only once that server exists.
    HttpServer server([reply = c.reply](const HttpRequest&) { return reply; });
    AppCommands app(server.origin());
    EXPECT_EQ(outcome(app.call(command, args)), expand(c.expected, server.origin())) << command << ": " << c.what;
  }
}

// Announces 100 body bytes but delivers 12, and the JSON in them lacks its closing brace. The
// headers are complete, so a client gets the status and then a body that breaks off.
HttpReply cut_body(int status) {
  return HttpReply::bytes("HTTP/1.1 " + std::to_string(status) +
                          " X\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"error\":\"x\"");
}

TEST(ApiStrict, StatusFirstThenTheDecodedBody) {
  // A 4xx or 5xx fails without its body being used, so the service's "gone" or "expired" does not
  // appear; the text carries the phrase from the status line and the full URL. The other statuses
  // tried here must bring JSON: a 300 passes, and a 204 fails because an empty body is no JSON
  // value. Decoding is exact, so bytes left over after the value and invalid UTF-8 inside a string
  // both fail.
  const std::vector<Case> cases = {
      {"object", HttpReply::json(200, R"({"nodes":[{"id":"n","x":1.5}]})"), R"(ok:{"nodes":[{"id":"n","x":1.5}]})"},
      {"bare array", HttpReply::json(200, "[1,\"a\"]"), R"(ok:[1,"a"])"},
      {"bare value", HttpReply::json(201, "\"s\""), R"(ok:"s")"},
      {"null", HttpReply::json(200, " null "), "ok:null"},
      {"3xx that is not a redirect goes on", HttpReply::json(300, R"({"a":1})"), R"(ok:{"a":1})"},
      {"404", HttpReply::json(404, R"({"error":"gone"})"),
       "fail:HTTP status client error (404 Not Found) for url ($/api/org/positions?ws=o%2F1)"},
      {"401", HttpReply::json(401, R"({"error":"expired"})"),
       "fail:HTTP status client error (401 Unauthorized) for url ($/api/org/positions?ws=o%2F1)"},
      {"500 with JSON", HttpReply::json(500, R"({"ok":false})"),
       "fail:HTTP status server error (500 Internal Server Error) for url ($/api/org/positions?ws=o%2F1)"},
      {"a phrase of the service's own", HttpReply::make(503, "", {}, "Down For Maintenance"),
       "fail:HTTP status server error (503 Down For Maintenance) for url ($/api/org/positions?ws=o%2F1)"},
      {"empty 200 body", HttpReply::make(200, ""), "fail:error decoding response body"},
      {"204", HttpReply::make(204, ""), "fail:error decoding response body"},
      {"HTML", HttpReply::make(200, "<html>hi</html>", {{"Content-Type", "text/html"}}), "fail:error decoding response body"},
      {"malformed JSON", HttpReply::json(200, R"({"a":)"), "fail:error decoding response body"},
      {"trailing garbage", HttpReply::json(200, R"({"a":1} x)"), "fail:error decoding response body"},
      {"invalid UTF-8 in a text", HttpReply::json(200, "{\"a\":\"\xff\"}"), "fail:error decoding response body"},
      {"truncated body", cut_body(200), "fail:error decoding response body"},
  };
  check("get_positions", kArgs, cases);
  // The same rules on the grant commands, whose URLs carry the workspace as orgId.
  check("get_db_grants", kArgs,
        {{"401", HttpReply::json(401, "{}"), "fail:HTTP status client error (401 Unauthorized) for url ($/api/db-grants?orgId=o%2F1)"},
         {"ok", HttpReply::json(200, R"({"grants":[]})"), R"(ok:{"grants":[]})"}});
  // Query values are percent-escaped here, so "c=1" turns into c%3D1 and the space in "d d" into
  // %20; the /api/me query writes a space as + instead.
  check("remove_db_grant", {{"jwt", "t"}, {"orgId", "o"}, {"connectionRef", "c=1"}, {"deptId", "d d"}},
        {{"409", HttpReply::make(409, "{}", {}, "Conflict"),
          "fail:HTTP status client error (409 Conflict) for url ($/api/db-grants?orgId=o&connectionRef=c%3D1&deptId=d%20d)"}});
}

TEST(ApiStrict, DepartmentsAreCopiedUnderOneKey) {
  // The presence of the key counts, not its type: null and an object are copied as they are, while
  // a missing key or an answer that is not an object gives an empty list. The status still comes
  // first, so the 403 fails although its body has the key.
  const std::vector<Case> cases = {
      {"list", HttpReply::json(200, R"({"departments":[{"id":"d"}],"other":1})"), R"(ok:{"departments":[{"id":"d"}]})"},
      {"any type is copied", HttpReply::json(200, R"({"departments":{"a":null}})"), R"(ok:{"departments":{"a":null}})"},
      {"null is copied", HttpReply::json(200, R"({"departments":null})"), R"(ok:{"departments":null})"},
      {"missing", HttpReply::json(200, R"({"depts":[1]})"), R"(ok:{"departments":[]})"},
      {"answer not an object", HttpReply::json(200, R"([{"departments":1}])"), R"(ok:{"departments":[]})"},
      {"403", HttpReply::json(403, R"({"departments":[]})"),
       "fail:HTTP status client error (403 Forbidden) for url ($/api/org/departments?ws=o%2F1)"},
  };
  check("get_departments", kArgs, cases);
}

TEST(ApiErrorField, StatusAfterTheBodyAndTheServicesOwnText) {
  const json args = {{"jwt", "t"}, {"orgId", "o"}, {"deptId", "d"}, {"parentId", "p"}};
  // A body that cannot be decoded is treated as {}, so a 200 with HTML or a cut-off body is still
  // a success. On a failing status the text is the body's string error, even an empty one, or else
  // request_failed; the cut-off 409 gives request_failed because its partial error is not
  // salvaged. A 302 without Location cannot be followed and counts as a failure here, whereas the
  // strict style lets a 300 pass.
  const std::vector<Case> cases = {
      {"200 object", HttpReply::json(200, R"({"ok":true,"id":"d"})"), R"(ok:{"id":"d","ok":true})"},
      {"200 array", HttpReply::json(200, "[1]"), "ok:[1]"},
      {"204 without body", HttpReply::make(204, ""), "ok:{}"},
      {"200 HTML", HttpReply::make(200, "<p>ok</p>"), "ok:{}"},
      {"200 cut short", cut_body(200), "ok:{}"},
      {"409 with error", HttpReply::json(409, R"({"error":"cycle detected"})"), "fail:cycle detected"},
      {"400 with empty error", HttpReply::json(400, R"({"error":""})"), "fail:"},
      {"403 error not a string", HttpReply::json(403, R"({"error":{"code":1}})"), "fail:request_failed"},
      {"404 array body", HttpReply::json(404, R"(["error"])"), "fail:request_failed"},
      {"500 HTML", HttpReply::make(500, "<html>Oops</html>", {{"Content-Type", "text/html"}}), "fail:request_failed"},
      {"409 cut short", cut_body(409), "fail:request_failed"},
      {"302 without Location", HttpReply::json(302, R"({"error":"moved"})"), "fail:moved"},
  };
  check("set_department_parent", args, cases);
}

TEST(ApiRelayed, EveryArrivingAnswerIsRelayedWithItsStatus) {
  // An undecodable body becomes {}, while a real null stays null; a body cut short is the
  // exception and fails. Invalid UTF-8 is replaced with U+FFFD before parsing, where the strict
  // style fails. In the row of sequences, E2 82 is one unfinished character and gives one
  // replacement, ED A0 80 gives three because A0 cannot follow ED, the four bytes F0 9F 98 80 are
  // kept, and FF gives one. A leading byte-order mark is dropped.
  const std::vector<Case> cases = {
      {"200", HttpReply::json(200, R"({"sessionId":"s"})"), R"(ok:{"body":{"sessionId":"s"},"status":200})"},
      {"403 JSON", HttpReply::json(403, R"({"error":"forbidden"})"), R"(ok:{"body":{"error":"forbidden"},"status":403})"},
      {"502 HTML", HttpReply::make(502, "<html>Bad gateway</html>", {{"Content-Type", "text/html"}}),
       R"(ok:{"body":{},"status":502})"},
      {"204", HttpReply::make(204, ""), R"(ok:{"body":{},"status":204})"},
      {"empty 200", HttpReply::make(200, ""), R"(ok:{"body":{},"status":200})"},
      {"null body", HttpReply::json(200, "null"), R"(ok:{"body":null,"status":200})"},
      {"malformed", HttpReply::json(500, R"({"error":)"), R"(ok:{"body":{},"status":500})"},
      {"invalid UTF-8 read as text", HttpReply::json(200, "{\"name\":\"a\xff\"}"),
       "ok:{\"body\":{\"name\":\"a\xEF\xBF\xBD\"},\"status\":200}"},
      {"each invalid sequence is one replacement", HttpReply::json(200, "[\"\xe2\x82x\xed\xa0\x80\xf0\x9f\x98\x80\xff\"]"),
       "ok:{\"body\":[\"\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xf0\x9f\x98\x80\xEF\xBF\xBD\"],\"status\":200}"},
      {"byte-order mark", HttpReply::json(200, "\xEF\xBB\xBF{\"a\":1}"), R"(ok:{"body":{"a":1},"status":200})"},
      {"unknown status", HttpReply::make(599, "[]"), R"(ok:{"body":[],"status":599})"},
      {"cut short", cut_body(200), "fail:error decoding response body"},
  };
  check("connector_discover", {{"jwt", "t"}, {"orgId", "o"}, {"body", {{"q", 1}}}}, cases);
  check("connector_activation_members", kArgs,
        {{"401", HttpReply::json(401, R"({"error":"expired"})"), R"(ok:{"body":{"error":"expired"},"status":401})"}});
}

// ---- transport ------------------------------------------------------------------------------

TEST(ApiTransport, NothingAnsweredFailsEveryStyleWithTheClientText) {
  // With no listener there is no answer to interpret, so the styles no longer differ. That
  // includes the relayed style, which has no status to pass on.
  const std::string origin = "http://127.0.0.1:" + std::to_string(test::closed_port());
  AppCommands app(origin);
  struct Row {
    std::string command;
    json args;
    std::string url;
  };
  // The URLs also pin down the escaping: in the path, the id x/y becomes x%2Fy and so stays one
  // segment. The department row leaves out parentId, and the command still attempts its request.
  const Row rows[] = {
      {"get_account", {{"jwt", "t"}}, "/api/me"},
      {"get_my_dept_ids", {{"jwt", "t"}, {"orgId", "a b"}}, "/api/me?ws=a+b"},
      {"password_login", {{"email", "e"}, {"password", "p"}}, "/api/auth/password/login"},
      {"get_positions", kArgs, "/api/org/positions?ws=o%2F1"},
      {"set_department_parent", {{"jwt", "t"}, {"orgId", "o"}, {"deptId", "x/y"}}, "/api/org/departments/x%2Fy?ws=o"},
      {"connector_activation_requests", kArgs, "/api/connector/activation/requests?orgId=o%2F1"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(outcome(app.call(r.command, r.args)), "fail:error sending request for url (" + origin + r.url + ")") << r.command;
  }
}

TEST(ApiTransport, RedirectsAreFollowed) {
  // get_positions is sent by a 302 to /moved and ends at the last line with a 200; get_connections
  // is sent by a 307 to /gone and ends in a 404.
  HttpServer server([](const HttpRequest& r) {
    if (r.target.rfind("/api/org/positions", 0) == 0) return HttpReply::make(302, "", {{"Location", "/moved?x=1"}});
    if (r.target.rfind("/api/connections", 0) == 0) return HttpReply::make(307, "", {{"Location", "/gone"}});
    if (r.target == "/gone") return HttpReply::json(404, "{}");
    // Each hop puts another /loop in front of the target, so the chain has no end and no URL comes
    // twice: /loop/api/connector, then /loop/loop/api/connector, and so on. A limit on hops can
    // stop it; a check for repeated URLs could not.
    if (r.target.rfind("/loop", 0) == 0 || r.target.rfind("/api/connector", 0) == 0)
      return HttpReply::make(302, "", {{"Location", "/loop" + r.target}});
    return HttpReply::json(200, R"({"moved":true})");
  });
  AppCommands app(server.origin());
  EXPECT_EQ(outcome(app.call("get_positions", kArgs)), R"(ok:{"moved":true})");
  // The status text names the URL that answered.
  EXPECT_EQ(outcome(app.call("get_connections", kArgs)),
            "fail:HTTP status client error (404 Not Found) for url (" + server.origin() + "/gone)");
  // This text names the URL first asked for, not the hop where following stopped. The relayed
  // style fails here too, as there is no final answer to relay.
  EXPECT_EQ(outcome(app.call("connector_activation_members", kArgs)),
            "fail:error following redirect for url (" + server.origin() + "/api/connector/activation/members?orgId=o%2F1)");
}

TEST(ApiTransport, TheTokenDoesNotFollowARedirectToAnotherOrigin) {
  // Declared before service because that server's handler refers to it, and therefore destroyed
  // after it. A second server has another port, which makes it another origin even on the same
  // host.
  HttpServer elsewhere([](const HttpRequest&) { return HttpReply::json(200, R"({"user":{"name":"elsewhere"}})"); });
  HttpServer service([&](const HttpRequest& r) {
    if (r.target == "/api/me") return HttpReply::make(302, "", {{"Location", elsewhere.origin() + "/me"}});
    if (r.target == "/same") return HttpReply::json(200, R"({"same":true})");
    return HttpReply::make(307, "", {{"Location", "/same"}});
  });
  AppCommands app(service.origin());
  // The name "elsewhere" shows that the redirect was followed: the token is held back, not the
  // request.
  EXPECT_EQ(outcome(app.call("get_account", {{"jwt", "secret"}})),
            R"(ok:{"activeWorkspaceId":"","email":"","name":"elsewhere","settings":null,"workspaces":[],"wsName":"TESSEL"})");
  // Asserted rather than expected, since indexing the list below needs a request in it.
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("authorization"), "");
  // Within the service's own origin the token goes along.
  EXPECT_EQ(outcome(app.call("get_positions", {{"jwt", "secret"}, {"orgId", "o"}})), R"(ok:{"same":true})");
  // The last request is the redirected one. Checking its target first makes sure the token is
  // looked for on that request and not on the one answered with the 307.
  EXPECT_EQ(service.requests().back().target, "/same");
  EXPECT_EQ(service.requests().back().header("authorization"), "Bearer secret");
}

TEST(ApiTransport, AnUnansweredCommandStaysPendingWithoutBlockingOthers) {
  HttpServer server([](const HttpRequest& r) {
    // Holds the account request open without a reply, while other targets are answered at once.
    if (r.target == "/api/me") return HttpReply::never();
    return HttpReply::json(200, R"({"token":"wt"})");
  });
  auto app = std::make_unique<AppCommands>(server.origin());
  auto pending = app->start("get_account", {{"jwt", "t"}});
  // Without this the timeout below could pass merely because the request had not been sent yet.
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  // Other commands still answer meanwhile.
  EXPECT_EQ(outcome(app->call("get_worker_token", kArgs)), "ok:\"wt\"");
  // A zero wait only polls: the account call must still be open after the other command has
  // finished.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Closing the server is what ends the pending call. No part of an answer had arrived, so the
  // result is the sending error and not the decoding one.
  server.close();
  EXPECT_EQ(outcome(pending.get()), "fail:error sending request for url (" + server.origin() + "/api/me)");
}

TEST(ApiTransport, ManyCallsInFlightEachGetTheirOwnAnswer) {
  constexpr std::size_t kCalls = 24;
  std::mutex mu;
  std::condition_variable cv;
  // Shared by the concurrently running handlers and guarded by mu.
  std::size_t arrived = 0;
  // No call is answered until all of them are in flight at once.
  HttpServer server([&](const HttpRequest& r) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // wait_for releases mu while it sleeps, which lets the next handler in to count itself; the
    // 24th makes the condition true and its notify wakes the rest. The ten-second bound lets a
    // handler answer even if the others do not come, so the wait cannot hang.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= kCalls; });
    // Drops the seven characters of "Bearer ", so "Bearer u3" gives u3. substr throws
    // std::out_of_range if the header is shorter than that.
    const std::string who = r.header("authorization").substr(7);
    return HttpReply::json(200, json{{"user", {{"name", who}}}}.dump());
  });
  AppCommands app(server.origin());
  std::vector<std::future<Answer>> calls;
  // All calls are started before the first result is taken; collecting inside this loop would
  // leave a handler waiting for calls not yet made.
  for (std::size_t i = 0; i < kCalls; ++i) calls.push_back(app.start("get_account", {{"jwt", "u" + std::to_string(i)}}));
  for (std::size_t i = 0; i < kCalls; ++i) {
    const Answer a = calls[i].get();
    ASSERT_TRUE(a.is_ok()) << a.error();
    // Results are taken in starting order, whatever order they finished in, so an answer delivered
    // to the wrong call shows up as a different name.
    EXPECT_EQ(a.value()["name"], "u" + std::to_string(i));
  }
  // Equality also rules out repeated requests. mu is not needed any more: every answer is in, and
  // a handler counts before it replies.
  EXPECT_EQ(arrived, kCalls);
}

// ---- hostile answers ------------------------------------------------------------------------

TEST(ApiHostileAnswers, HugeDeepAndBrokenBodiesGiveADefinedResult) {
  // 20971520 characters. By itself this is not JSON, but inside huge_json it is a valid name.
  const std::string big(20 * 1024 * 1024, 'x');
  const std::string huge_json = R"({"user":{"name":")" + big + R"("},"workspaces":[]})";
  // Well-formed JSON nested 200000 levels deep, so its syntax gives no reason to refuse it, only
  // its depth. A parser recursing once per level could exhaust the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Brackets inside a string are text and must not count as nesting, even 1000 of them.
  const std::string deep_in_string = R"({"user":{"name":")" + std::string(1000, '[') + R"("}})";
  struct Row {
    std::string command;
    json args;
    HttpReply reply;
    std::string expected;
  };
  // The depth limit shows in two account rows: 128 nested arrays are accepted, and give an empty
  // summary because the answer is no object, while 129 fail. Beyond the limit each style treats
  // the body like any undecodable one. The last two rows separate decoding from sending: ZZ is no
  // hexadecimal chunk size, but the headers were good, so decoding fails; a reply without a valid
  // status line counts as a failed send.
  const std::vector<Row> rows = {
      {"get_departments", kArgs, HttpReply::json(200, deep), "fail:error decoding response body"},
      {"connector_discover", {{"jwt", "t"}, {"orgId", "o"}, {"body", nullptr}}, HttpReply::json(200, deep),
       R"(ok:{"body":{},"status":200})"},
      {"set_department_parent", {{"jwt", "t"}, {"orgId", "o"}, {"deptId", "d"}}, HttpReply::json(200, deep), "ok:{}"},
      {"get_account", {{"jwt", "t"}}, HttpReply::json(200, std::string(128, '[') + std::string(128, ']')),
       R"(ok:{"activeWorkspaceId":"","email":"","name":"","settings":null,"workspaces":[],"wsName":"TESSEL"})"},
      {"get_account", {{"jwt", "t"}}, HttpReply::json(200, std::string(129, '[') + std::string(129, ']')),
       "fail:error decoding response body"},
      {"get_account", {{"jwt", "t"}}, HttpReply::json(200, deep_in_string),
       R"(ok:{"activeWorkspaceId":"","email":"","name":")" + std::string(1000, '[') +
           R"(","settings":null,"workspaces":[],"wsName":"TESSEL"})"},
      {"get_connections", kArgs, HttpReply::make(200, big), "fail:error decoding response body"},
      {"connector_setup_chat", {{"jwt", "t"}, {"orgId", "o"}, {"body", 1}}, HttpReply::make(200, big),
       R"(ok:{"body":{},"status":200})"},
      {"get_worker_token", kArgs, HttpReply::bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n"),
       "fail:error decoding response body"},
      {"get_worker_token", kArgs, HttpReply::bytes("not http at all\r\n\r\n"), "fail:error sending request for url ($/api/auth/worker-token)"},
  };
  for (const auto& r : rows) {
    HttpServer server([reply = r.reply](const HttpRequest&) { return reply; });
    AppCommands app(server.origin());
    EXPECT_EQ(outcome(app.call(r.command, r.args)), expand(r.expected, server.origin())) << r.command;
  }
  // A 20 MB text arrives whole.
  HttpServer server([&](const HttpRequest&) { return HttpReply::json(200, huge_json); });
  AppCommands app(server.origin());
  const Answer a = app.call("get_account", {{"jwt", "t"}});
  ASSERT_TRUE(a.is_ok()) << a.error();
  // get_ref reads the string in place instead of copying 20 MiB, and comparing lengths keeps a
  // failure message short.
  EXPECT_EQ(a.value()["name"].get_ref<const std::string&>().size(), big.size());
}

TEST(ApiHostileAnswers, ParseJsonRefusesOnlyWhatIsNotJson) {
  // Brackets in a string open no level, and the escaped quote in the next check does not end its
  // string; taking it for the end would turn [{ into unclosed nesting.
  EXPECT_EQ(api::parse_json("\"[[[[\""), json("[[[["));
  EXPECT_EQ(api::parse_json(R"({"a":"\"[{"})"), json({{"a", "\"[{"}}));
  EXPECT_EQ(api::parse_json(" 1 "), json(1));
  // A refusal comes back as an empty optional, not as an exception. Empty text holds no value, "{}
  // {}" holds two, and C3 announces a two-byte character that 28 cannot complete.
  EXPECT_EQ(api::parse_json(""), std::nullopt);
  EXPECT_EQ(api::parse_json("{} {}"), std::nullopt);
  EXPECT_EQ(api::parse_json("\"\xc3\x28\""), std::nullopt);
}

}  // namespace
}  // namespace tessel
