// What each service command puts on the wire: method, target (with every inserted value
// encoded), bearer token and JSON body, checked on the raw request a loopback service receives.
#include "api/account.h"
#include "api/service.h"
#include "api_fixture.h"

#include <gtest/gtest.h>

namespace tessel {
namespace {

using json = nlohmann::json;
using test::AppCommands;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;
using test::outcome;

// Identifiers with every character that could change a URL's shape.
const std::string kOrg = "a/b&c=d?e#f g+영%";
// Percent-encoded form: the space becomes %20, the literal plus %2B, and 영 its three UTF-8 bytes,
// %EC%98%81.
const std::string kOrgEnc = "a%2Fb%26c%3Dd%3Fe%23f%20g%2B%EC%98%81%25";
// Form encoding, expected only from get_my_dept_ids. It differs from kOrgEnc in one place, the
// space between f and g, which is written as a plus; the literal plus is %2B in both, so the two
// cannot be confused.
const std::string kOrgForm = "a%2Fb%26c%3Dd%3Fe%23f+g%2B%EC%98%81%25";
// Unencoded, this would climb out of the departments path and start a query at the question mark.
// Encoded, its slashes become %2F and it stays one path segment; the dots are left as they are.
const std::string kDept = "../x/y?z";
const std::string kDeptEnc = "..%2Fx%2Fy%3Fz";
// Unencoded, the ampersand would add a second deptId parameter and the hash would cut off the rest
// of the target as a fragment.
const std::string kRef = "r&deptId=evil#";
const std::string kRefEnc = "r%26deptId%3Devil%23";

// One row of the request table. An absent body differs from json(nullptr), which means that the
// four characters null are sent with a JSON content type.
struct Expected {
  std::string name;
  json args;
  std::string method;
  std::string target;
  std::optional<json> body;  // absent: no body and no content type
};

// Each row gets its own server and command table, so the count of one request applies to that
// command alone and a row cannot see traffic from the one before.
TEST(ApiRequests, EveryCommandBuildsItsRequest) {
  const json base = {{"jwt", "h.p.s"}, {"orgId", kOrg}};
  // Copies the shared jwt and orgId and lays the extra keys over them; with({{"deptId", kDept}})
  // therefore yields three keys.
  auto with = [&](json extra) {
    json a = base;
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  };
  // Mixes nesting, an integer, a float, a null and an empty object, so a command that dropped or
  // converted part of a page's body would produce different text.
  const json page_body = {{"offer", {{"sig", "x"}}}, {"n", {1, 2.5, nullptr}}, {"empty", json::object()}};
  // Several commands appear more than once to pin down edge cases. A missing parentId and a null
  // one both send {"parentId":null}. The launcher status adds connectorId and activationRequestId
  // only when both are present; one alone, or one beside a null, leaves just orgId in the query.
  // The integer -2 given for y goes out as -2.0.
  const std::vector<Expected> cases = {
      {"get_account", {{"jwt", "h.p.s"}}, "GET", "/api/me", std::nullopt},
      {"get_my_dept_ids", base, "GET", "/api/me?ws=" + kOrgForm, std::nullopt},
      {"get_departments", base, "GET", "/api/org/departments?ws=" + kOrgEnc, std::nullopt},
      {"create_workspace", {{"jwt", "h.p.s"}, {"name", "새 팀 & co"}}, "POST", "/api/workspaces", json{{"name", "새 팀 & co"}}},
      {"get_worker_token", base, "POST", "/api/auth/worker-token", json{{"orgId", kOrg}}},
      {"provision_org", with({{"proposal", {1, "two", nullptr}}}), "POST", "/api/org/provision?ws=" + kOrgEnc, json{1, "two", nullptr}},
      {"provision_org", with({{"proposal", nullptr}}), "POST", "/api/org/provision?ws=" + kOrgEnc, json(nullptr)},
      {"provision_org", with({{"proposal", "text"}}), "POST", "/api/org/provision?ws=" + kOrgEnc, json("text")},
      {"apply_org_edits", with({{"edits", {{{"op", "move"}}}}}), "POST", "/api/org/apply-edits?ws=" + kOrgEnc,
       json{{"edits", {{{"op", "move"}}}}}},
      {"apply_org_edits", with({{"edits", nullptr}}), "POST", "/api/org/apply-edits?ws=" + kOrgEnc, json{{"edits", nullptr}}},
      {"get_positions", base, "GET", "/api/org/positions?ws=" + kOrgEnc, std::nullopt},
      {"save_position", with({{"nodeId", kDept}, {"x", 1.5}, {"y", -2}}), "POST", "/api/org/positions?ws=" + kOrgEnc,
       json{{"nodeId", kDept}, {"x", 1.5}, {"y", -2.0}}},
      {"set_department_parent", with({{"deptId", kDept}, {"parentId", "p/1"}}), "PATCH",
       "/api/org/departments/" + kDeptEnc + "?ws=" + kOrgEnc, json{{"parentId", "p/1"}}},
      {"set_department_parent", with({{"deptId", kDept}, {"parentId", nullptr}}), "PATCH",
       "/api/org/departments/" + kDeptEnc + "?ws=" + kOrgEnc, json{{"parentId", nullptr}}},
      {"set_department_parent", with({{"deptId", kDept}}), "PATCH", "/api/org/departments/" + kDeptEnc + "?ws=" + kOrgEnc,
       json{{"parentId", nullptr}}},
      {"get_department_detail", with({{"deptId", kDept}}), "GET", "/api/org/departments/" + kDeptEnc + "?ws=" + kOrgEnc,
       std::nullopt},
      {"get_connector_catalog", base, "GET", "/api/connector-catalog?orgId=" + kOrgEnc, std::nullopt},
      {"get_connections", base, "GET", "/api/connections?orgId=" + kOrgEnc, std::nullopt},
      {"get_db_grants", base, "GET", "/api/db-grants?orgId=" + kOrgEnc, std::nullopt},
      {"place_db_grant", with({{"connectionRef", kRef}, {"deptId", kDept}}), "POST", "/api/db-grants?orgId=" + kOrgEnc,
       json{{"connectionRef", kRef}, {"deptId", kDept}}},
      {"remove_db_grant", with({{"connectionRef", kRef}, {"deptId", kDept}}), "DELETE",
       "/api/db-grants?orgId=" + kOrgEnc + "&connectionRef=" + kRefEnc + "&deptId=" + kDeptEnc, std::nullopt},
      {"connector_credential_session", with({{"body", page_body}}), "POST",
       "/api/connector/credential/session?orgId=" + kOrgEnc, page_body},
      {"connector_credential_deliver", with({{"body", page_body}}), "POST",
       "/api/connector/credential/deliver?orgId=" + kOrgEnc, page_body},
      {"connector_discover", with({{"body", nullptr}}), "POST", "/api/connector/discover?orgId=" + kOrgEnc, json(nullptr)},
      {"connector_setup_chat", with({{"body", {"a", 1}}}), "POST", "/api/connector/setup-chat?orgId=" + kOrgEnc, json{"a", 1}},
      {"connector_introspect", with({{"body", 42}}), "POST", "/api/connector/introspect?orgId=" + kOrgEnc, json(42)},
      {"connector_launcher_status", base, "GET", "/api/connector/launcher-status?orgId=" + kOrgEnc, std::nullopt},
      {"connector_launcher_status", with({{"connectorId", "c&1"}}), "GET",
       "/api/connector/launcher-status?orgId=" + kOrgEnc, std::nullopt},
      {"connector_launcher_status", with({{"activationRequestId", "r1"}, {"connectorId", nullptr}}), "GET",
       "/api/connector/launcher-status?orgId=" + kOrgEnc, std::nullopt},
      {"connector_launcher_status", with({{"connectorId", "c&1"}, {"activationRequestId", "r/1"}}), "GET",
       "/api/connector/launcher-status?orgId=" + kOrgEnc + "&connectorId=c%261&activationRequestId=r%2F1", std::nullopt},
      {"connector_activation_delegate", with({{"body", page_body}}), "POST",
       "/api/connector/activation/delegate?orgId=" + kOrgEnc, page_body},
      {"connector_activation_requests", base, "GET", "/api/connector/activation/requests?orgId=" + kOrgEnc, std::nullopt},
      {"connector_activation_members", base, "GET", "/api/connector/activation/members?orgId=" + kOrgEnc, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    // The reply holds both an id and a token because some commands pull one field out of it:
    // create_workspace answers with the id and get_worker_token with the token.
    HttpServer server([](const HttpRequest&) { return HttpReply::json(200, R"({"id":"w","token":"t"})"); });
    AppCommands app(server.origin());
    const Answer a = app.call(c.name, c.args);
    EXPECT_TRUE(a.is_ok()) << outcome(a);
    // This has to stop the test on failure, since the next line takes the front of the list.
    ASSERT_EQ(server.requests().size(), 1u);
    const HttpRequest req = server.requests().front();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.header("authorization"), "Bearer h.p.s");
    if (c.body) {
      EXPECT_EQ(req.header("content-type"), "application/json");
      EXPECT_EQ(req.body, c.body->dump());  // compact, exactly the value given
    } else {
      EXPECT_EQ(req.header("content-type"), "");
      EXPECT_EQ(req.body, "");
    }
  }
}

// Signing in takes two requests: the login, which returns a jwt, and then /api/me with that jwt as
// bearer token. The answer combines both replies. The profile here has no email or name, so both
// come back empty, even though an email was typed in.
TEST(ApiRequests, PasswordSignInCarriesNoToken) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target == "/api/auth/password/login") return HttpReply::json(200, R"({"jwt":"J"})");
    return HttpReply::json(200, R"({"activeWorkspaceId":"w","workspaces":[{"id":"w","name":"W"}]})");
  });
  AppCommands app(server.origin());
  EXPECT_EQ(outcome(app.call("password_login", {{"email", "a@b.c"}, {"password", "p\"w &"}})),
            R"(ok:{"email":"","jwt":"J","name":"","orgId":"w","wsName":"W"})");
  const auto reqs = server.requests();
  // Fatal on a mismatch, because the lines below index both entries.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("authorization"), "");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // Keys come out in alphabetical order because nlohmann::json keeps objects sorted, so client
  // precedes email whatever order they were set in.
  EXPECT_EQ(reqs[0].body, R"({"client":"native","email":"a@b.c","password":"p\"w &"})");
  EXPECT_EQ(reqs[1].target, "/api/me");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer J");
}

TEST(ApiRequests, NumbersGoOutInFloatingPointForm) {
  struct Case {
    json x, y;
    std::string body;
  };
  const Case cases[] = {
      {12, -3, R"({"nodeId":"n","x":12.0,"y":-3.0})"},
      {0, 1e21, R"({"nodeId":"n","x":0.0,"y":1e+21})"},
      {0.1, -2.5, R"({"nodeId":"n","x":0.1,"y":-2.5})"},
      {4294967296LL, -7, R"({"nodeId":"n","x":4294967296.0,"y":-7.0})"},
  };
  for (const auto& c : cases) {
    HttpServer server([](const HttpRequest&) { return HttpReply::json(200, "{}"); });
    AppCommands app(server.origin());
    EXPECT_TRUE(app.call("save_position", {{"jwt", "t"}, {"orgId", "o"}, {"nodeId", "n"}, {"x", c.x}, {"y", c.y}}).is_ok());
    // The raw text is compared because parsed JSON would hide the difference: nlohmann::json
    // treats 12 and 12.0 as equal.
    EXPECT_EQ(server.requests().at(0).body, c.body);
  }
}

// Bad arguments and unknown names are answered locally. One server serves all the rows, since the
// point is that it receives nothing.
TEST(ApiRequests, BindingRulesDecideBeforeAnyRequest) {
  HttpServer server([](const HttpRequest&) { return HttpReply::json(200, "{}"); });
  AppCommands app(server.origin());
  struct Case {
    std::string name;
    json args;
    std::string expected;
  };
  // The place_db_grant row has three problems: jwt and deptId are missing and orgId is a number.
  // Only the jwt is reported, as binding stops at the first error.
  const Case cases[] = {
      {"get_account", json::object(),
       "fail:invalid args `jwt` for command `get_account`: command get_account missing required key jwt"},
      {"get_account", {{"jwt", nullptr}}, "fail:invalid args `jwt` for command `get_account`: invalid type: null, expected a string"},
      {"save_position", {{"jwt", "t"}, {"orgId", "o"}, {"nodeId", "n"}, {"x", "12"}, {"y", 1}},
       "fail:invalid args `x` for command `save_position`: invalid type: string \"12\", expected f64"},
      {"provision_org", {{"jwt", "t"}, {"orgId", "o"}},
       "fail:invalid args `proposal` for command `provision_org`: command provision_org missing required key proposal"},
      {"set_department_parent", {{"jwt", "t"}, {"orgId", "o"}, {"deptId", "d"}, {"parentId", 3}},
       "fail:invalid args `parentId` for command `set_department_parent`: invalid type: integer `3`, expected a string"},
      {"connector_launcher_status", {{"jwt", "t"}, {"orgId", "o"}, {"connectorId", false}},
       "fail:invalid args `connectorId` for command `connector_launcher_status`: invalid type: boolean `false`, expected a string"},
      {"place_db_grant", {{"orgId", 1}, {"connectionRef", "r"}},
       "fail:invalid args `jwt` for command `place_db_grant`: command place_db_grant missing required key jwt"},
      {"get_acount", {{"jwt", "t"}}, "fail:Command get_acount not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(app.call(c.name, c.args)), c.expected) << c.name;
  EXPECT_TRUE(server.requests().empty());
}

TEST(ApiRequests, UnsendableValuesNeverThrow) {
  HttpServer server([](const HttpRequest&) { return HttpReply::json(200, R"({"id":"w"})"); });
  AppCommands app(server.origin());
  // A separate peer takes the one request that does go out, which lets the last check require that
  // `server` saw none.
  test::ServicePeer peer(HttpReply::json(200, R"({"id":"w"})"));
  // Invalid UTF-8 handed to a typed function goes out with U+FFFD in its place.
  EXPECT_EQ(outcome(api::create_workspace(peer.ctx(), "t", "a\xff\xc3")), "ok:\"w\"");
  // The stray byte ff and the unfinished sequence c3 are replaced one by one, giving two
  // replacement characters of three bytes each after the a.
  EXPECT_EQ(peer.server.requests().at(0).body, "{\"name\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  // A token that would add a header line, or be cut short, cannot be built into a request.
  for (const std::string& jwt : std::vector<std::string>{"t\r\nX-Evil: 1", std::string("a\0b", 3), "a\x7f", "a\nb"}) {
    // The values cover a line break, a NUL, a DEL and a bare newline. The NUL string is built with
    // an explicit length of 3; as a plain literal it would end after the a and be an ordinary
    // token.
    EXPECT_EQ(outcome(app.call("get_account", {{"jwt", jwt}})), "fail:builder error");
  }
  // An origin that is not a URL.
  AppCommands broken("http://[::1");
  // The bracket of the IPv6 host is never closed, so building the request fails before any
  // connection is tried.
  EXPECT_EQ(outcome(broken.call("get_positions", {{"jwt", "t"}, {"orgId", "o"}})), "fail:builder error");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessel
