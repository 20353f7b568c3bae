// Account and workspace commands against a real loopback service.
#include "api/account.h"
#include "api_fixture.h"

#include <gtest/gtest.h>

namespace tessel {
namespace {

using json = nlohmann::json;
using test::HttpReply;
using test::HttpRequest;
using test::outcome;
using test::ServicePeer;

// ---- workspace normalisation --------------------------------------------------------------

json workspace(json fields) {
  // Builds one expected workspace: every key starts at its default and the given fields overwrite
  // it. A row names just the keys that differ, so a call with only id "b" still expects role
  // "member", plan "free" and a null department.
  json w = {{"id", ""},           {"name", "워크스페이스"}, {"role", "member"}, {"department", nullptr},
            {"plan", "free"},     {"planStatus", "none"},   {"agentStatus", "none"}, {"locale", nullptr}};
  // Assigning through operator[] also inserts an unknown key, so a misspelt field name shows up as
  // a mismatch instead of being ignored.
  for (auto& [k, v] : fields.items()) w[k] = v;
  return w;
}

// For each output field the first candidate key that holds a string is taken; a value of another
// type is passed over, and the default remains if no candidate is left.
TEST(ApiWorkspaces, NormalizesEveryFieldByFirstStringWins) {
  struct Case {
    const char* what;
    json me;
    // Passed as its own argument rather than read from me; the rows about the active role set it
    // to match, or to miss, an entry's id.
    std::string active_id;
    // An array even for a single workspace, and compared as JSON: the order of entries counts, the
    // order of keys does not.
    json expected;
  };
  // Braces matter in these rows: nlohmann::json turns a list of string-led pairs into an object,
  // so {{"id","w"}} is one object and {{{"id","w"}}} an array holding it. The row whose workspaces
  // is not an array rests on that difference. In the empty-string row the entry with id "" and
  // org_id "o2" yields nothing: the empty id wins over o2, and an entry with an empty id is
  // dropped. Role text is lower-cased but not trimmed, so "Owner" becomes owner while " owner"
  // falls to member.
  const Case cases[] = {
      {"odd field names", {{"workspaces", {{{"org_id", "o1"}, {"org_name", "Sales"}, {"org_role", "Owner"}}}}}, "",
       {workspace({{"id", "o1"}, {"name", "Sales"}, {"role", "owner"}})}},
      {"every field given",
       {{"workspaces",
         {{{"id", "w"}, {"name", "N"}, {"role", "ADMIN"}, {"department", "R&D"}, {"plan", "pro"},
           {"plan_status", "active"}, {"agent_status", "ready"}, {"locale", "ja"}}}}}, "",
       {workspace({{"id", "w"}, {"name", "N"}, {"role", "admin"}, {"department", "R&D"}, {"plan", "pro"},
                   {"planStatus", "active"}, {"agentStatus", "ready"}, {"locale", "ja"}})}},
      {"camel case wins over snake case",
       {{"workspaces", {{{"id", "w"}, {"planStatus", "a"}, {"plan_status", "b"}, {"agentStatus", "c"}, {"agent_status", "d"}}}}},
       "", {workspace({{"id", "w"}, {"planStatus", "a"}, {"agentStatus", "c"}})}},
      {"a candidate of the wrong type is skipped",
       {{"workspaces", {{{"id", 7}, {"org_id", "o"}, {"name", nullptr}, {"org_name", "On"}, {"role", 1}, {"member_role", "x"},
                         {"my_role", "owner"}}}}},
       "", {workspace({{"id", "o"}, {"name", "On"}, {"role", "member"}})}},
      {"an empty string still wins",
       {{"workspaces", {{{"id", "w"}, {"name", ""}, {"org_name", "Other"}}, {{"id", ""}, {"org_id", "o2"}}}}}, "",
       {workspace({{"id", "w"}, {"name", ""}})}},
      {"later role candidates", {{"workspaces", {{{"id", "a"}, {"orgRole", "Admin"}}, {{"id", "b"}, {"org_role", "owner"}}}}}, "",
       {workspace({{"id", "a"}, {"role", "admin"}}), workspace({{"id", "b"}, {"role", "owner"}})}},
      {"unknown roles are members", {{"workspaces", {{{"id", "a"}, {"role", "manager"}}, {{"id", "b"}, {"role", " owner"}}}}}, "",
       {workspace({{"id", "a"}}), workspace({{"id", "b"}})}},
      {"wrong types fall back",
       {{"workspaces", {{{"id", "w"}, {"department", 5}, {"plan", false}, {"locale", json::array()}, {"name", json::object()}}}}},
       "", {workspace({{"id", "w"}})}},
      {"items without id, and non-objects, are dropped; order kept",
       {{"workspaces", {"x", 5, nullptr, json::array(), {{"name", "no id"}}, {{"id", "2"}}, {{"org_id", "1"}}}}}, "",
       {workspace({{"id", "2"}}), workspace({{"id", "1"}})}},
      {"workspaces not an array", {{"workspaces", {{"id", "w"}}}}, "", json::array()},
      {"no workspaces at all", json::object(), "", json::array()},
      {"an account answer that is not an object", json::array({1, 2}), "", json::array()},
      {"active member lifted to the active role",
       {{"active", {{"role", "admin"}}}, {"workspaces", {{{"id", "a"}}, {{"id", "b"}}}}}, "b",
       {workspace({{"id", "a"}}), workspace({{"id", "b"}, {"role", "admin"}})}},
      {"active role is compared exactly",
       {{"active", {{"role", "Admin"}}}, {"workspaces", {{{"id", "b"}}}}}, "b", {workspace({{"id", "b"}})}},
      {"an owner is never lowered",
       {{"active", {{"role", "admin"}}}, {"workspaces", {{{"id", "b"}, {"role", "owner"}}}}}, "b",
       {workspace({{"id", "b"}, {"role", "owner"}})}},
      {"active role only for the active id",
       {{"active", {{"role", "owner"}}}, {"workspaces", {{{"id", "b"}}}}}, "B", {workspace({{"id", "b"}})}},
      {"active role that is not a role",
       {{"active", {{"role", "member"}}}, {"workspaces", {{{"id", "b"}}}}}, "b", {workspace({{"id", "b"}})}},
      {"active not an object", {{"active", "admin"}, {"workspaces", {{{"id", "b"}}}}}, "b", {workspace({{"id", "b"}})}},
  };
  for (const auto& c : cases) {
    // The active role is applied on top of the entry's own: with active id "b" and active role
    // "admin", entry b rises from member to admin, entry a stays as it is, and an entry that is
    // already owner keeps that. Both are matched case-sensitively, so "Admin" or "B" lifts
    // nothing.
    EXPECT_EQ(api::normalize_workspaces(c.me, c.active_id), c.expected) << c.what;
  }
}

// ---- resolve_workspace --------------------------------------------------------------------

std::string resolved(const std::variant<api::Workspace, std::string>& r) {
  // The two alternatives cannot be confused in a comparison, since a workspace starts with "(" and
  // a failure with "fail:". get_if gives null when the variant holds the other type, which makes
  // the std::get below valid.
  if (auto* ws = std::get_if<api::Workspace>(&r)) return "(" + ws->id + "," + ws->name + ")";
  return "fail:" + std::get<std::string>(r);
}

// This lookup reads the list without normalising it first, so an entry that has only org_id gives
// an empty id.
TEST(ApiWorkspaces, ResolveWorkspaceWorksOnTheRawList) {
  struct Case {
    const char* what;
    HttpReply reply;
    std::string expected;
  };
  // Id and name are settled separately. A string activeWorkspaceId is kept even if empty or
  // unknown; only without one does the first entry's id apply. The name comes from the entry with
  // the active id, else from the first entry, so active "z" with a list of just a/A gives (z,A).
  // TESSEL stands in when that entry has no string name. A 401 with a JSON body therefore gives
  // (,TESSEL) and no failure, while a body that cannot be decoded fails.
  const Case cases[] = {
      {"active id names an item", HttpReply::json(200, R"({"activeWorkspaceId":"b","workspaces":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})"), "(b,B)"},
      {"empty active id is kept", HttpReply::json(200, R"({"activeWorkspaceId":"","workspaces":[{"id":"a","name":"A"}]})"), "(,A)"},
      {"unknown active id: first item's name", HttpReply::json(200, R"({"activeWorkspaceId":"z","workspaces":[{"id":"a","name":"A"}]})"), "(z,A)"},
      {"no active id: first item", HttpReply::json(200, R"({"workspaces":[{"id":"a","name":"A"},{"id":"b"}]})"), "(a,A)"},
      {"active id not a string", HttpReply::json(200, R"({"activeWorkspaceId":5,"workspaces":[{"id":"a","name":"A"}]})"), "(a,A)"},
      {"raw list: org_id is not read", HttpReply::json(200, R"({"workspaces":[{"org_id":"o","name":"O"}]})"), "(,O)"},
      {"name not a string", HttpReply::json(200, R"({"workspaces":[{"id":"a","name":7}]})"), "(a,TESSEL)"},
      {"empty name stays", HttpReply::json(200, R"({"workspaces":[{"id":"a","name":""}]})"), "(a,)"},
      {"first item not an object", HttpReply::json(200, R"({"workspaces":["a",{"id":"b","name":"B"}]})"), "(,TESSEL)"},
      {"workspaces not an array", HttpReply::json(200, R"({"activeWorkspaceId":"z","workspaces":{"id":"z"}})"), "(z,TESSEL)"},
      {"empty list", HttpReply::json(200, R"({"workspaces":[]})"), "(,TESSEL)"},
      {"answer not an object", HttpReply::json(200, "[1]"), "(,TESSEL)"},
      {"status is not examined", HttpReply::json(401, R"({"error":"expired"})"), "(,TESSEL)"},
      {"body not JSON", HttpReply::make(200, "<html>"), "fail:error decoding response body"},
      {"empty body", HttpReply::make(200, ""), "fail:error decoding response body"},
  };
  for (const auto& c : cases) {
    // A new peer for each case, so the request read back below belongs to this case's call.
    ServicePeer peer(c.reply);
    EXPECT_EQ(resolved(api::resolve_workspace(peer.config, "j.w.t")), c.expected) << c.what;
    const auto req = peer.only_request();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/api/me");
    EXPECT_EQ(req.header("authorization"), "Bearer j.w.t");
  }
}

TEST(ApiWorkspaces, ResolveWorkspaceUsesTheCallersClientAndReportsSendFailures) {
  ServicePeer peer(HttpReply::json(200, R"({"workspaces":[{"id":"a","name":"A"}]})"));
  // Lent by address: the test keeps ownership, and the pool has to outlive both calls.
  http::ConnectionPool pool;
  EXPECT_EQ(resolved(api::resolve_workspace(peer.config, "t", &pool)), "(a,A)");
  // This call runs on a pool that has already carried a request and must give the same result;
  // whether the connection itself is reused is not asserted.
  EXPECT_EQ(resolved(api::resolve_workspace(peer.config, "t", &pool)), "(a,A)");

  Config offline;
  // Nothing is expected to listen on this port, so the request fails before there is an answer,
  // and the error text comes back in the variant's string.
  offline.service_origin = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // The pool argument is left out here, which covers the path without a caller's client.
  EXPECT_EQ(resolved(api::resolve_workspace(offline, "t")),
            "fail:error sending request for url (" + offline.service_origin + "/api/me)");
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

using json = nlohmann::json;
using test::AppCommands;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;
using test::outcome;

struct BodyCase {
  const char* what;
  HttpReply reply;
  // The text made by outcome: "ok:" with the result as compact JSON, or "fail:" with the error
  // text. nlohmann::json sorts object keys, so an expected object has to be written in
  // alphabetical order to match.
  std::string expected;
};

// The reply does not depend on the request, so this checks how an answer is turned into a result
// and not which URL or headers were sent.
void check(const std::string& command, const json& args, const std::vector<BodyCase>& cases) {
  for (const auto& c : cases) {
    // The server comes first because the app needs its origin; destruction in reverse order then
    // takes the app down while the server still exists. Both are new for each case, so nothing
    // carries over.
    HttpServer server([reply = c.reply](const HttpRequest&) { return reply; });
    AppCommands app(server.origin());
    EXPECT_EQ(outcome(app.call(command, args)), c.expected) << command << ": " << c.what;
  }
}

// The summary when no field of the answer is usable: texts and list are empty, settings is null,
// and only wsName has a fallback word.
const char* kEmptySummary =
    R"(ok:{"activeWorkspaceId":"","email":"","name":"","settings":null,"workspaces":[],"wsName":"TESSEL"})";

TEST(ApiAccount, SummaryChoosesTheActiveWorkspace) {
  // The second entry has only org_ names for its id and name, so pairing active id "b" with "B"
  // shows that the summary searches the normalised list, where resolve_workspace reads the raw
  // one.
  const std::string two = R"("workspaces":[{"id":"a","name":"A"},{"org_id":"b","org_name":"B","role":"Owner"}])";
  // Only the active id, its name and the settings vary between rows, so the list is fixed here.
  // extra is raw JSON text for settings, and leaving it empty expects null.
  auto summary = [](const std::string& active, const std::string& ws_name, const std::string& extra = "") {
    return R"(ok:{"activeWorkspaceId":")" + active + R"(","email":"e@x","name":"N","settings":)" +
           (extra.empty() ? "null" : extra) + R"(,"workspaces":[)" +
           R"({"agentStatus":"none","department":null,"id":"a","locale":null,"name":"A","plan":"free","planStatus":"none","role":"member"},)" +
           R"({"agentStatus":"none","department":null,"id":"b","locale":null,"name":"B","plan":"free","planStatus":"none","role":"owner"}],"wsName":")" +
           ws_name + R"("})";
  };
  const std::string user = R"("user":{"email":"e@x","name":"N"})";
  // An empty active id counts as missing here and gives way to the first entry's id, so the result
  // is a/A; resolve_workspace keeps the empty id in the same situation. A non-empty unknown id
  // such as "zz" is kept, and only the name is borrowed from the first entry. Without entries
  // there is nothing to borrow, which leaves id "x" beside TESSEL.
  const std::vector<BodyCase> cases = {
      {"active id in the list", HttpReply::json(200, "{" + user + R"(,"activeWorkspaceId":"b",)" + two + "}"), summary("b", "B")},
      {"empty active id: the first", HttpReply::json(200, "{" + user + R"(,"activeWorkspaceId":"",)" + two + "}"), summary("a", "A")},
      {"missing active id: the first", HttpReply::json(200, "{" + user + "," + two + "}"), summary("a", "A")},
      {"active id not a string", HttpReply::json(200, "{" + user + R"(,"activeWorkspaceId":["b"],)" + two + "}"), summary("a", "A")},
      {"unknown active id kept, first name", HttpReply::json(200, "{" + user + R"(,"activeWorkspaceId":"zz",)" + two + "}"),
       summary("zz", "A")},
      {"settings copied as they are",
       HttpReply::json(200, "{" + user + R"(,"settings":{"lang":"ko","n":[1]},"activeWorkspaceId":"b",)" + two + "}"),
       summary("b", "B", R"({"lang":"ko","n":[1]})")},
      {"no workspaces", HttpReply::json(200, R"({"activeWorkspaceId":"x"})"),
       R"(ok:{"activeWorkspaceId":"x","email":"","name":"","settings":null,"workspaces":[],"wsName":"TESSEL"})"},
      {"active role lifts the active member",
       HttpReply::json(200, R"({"activeWorkspaceId":"a","active":{"role":"admin"},"workspaces":[{"id":"a","name":"A"}]})"),
       R"(ok:{"activeWorkspaceId":"a","email":"","name":"","settings":null,"workspaces":[{"agentStatus":"none","department":null,"id":"a","locale":null,"name":"A","plan":"free","planStatus":"none","role":"admin"}],"wsName":"A"})"},
  };
  check("get_account", {{"jwt", "t"}}, cases);
}

TEST(ApiAccount, OddAnswersAreAbsorbed) {
  // The status plays no part: a 401 whose body is JSON gives the empty summary, and a body that is
  // not JSON fails under 200 and 502 alike. settings is copied whatever its type, which is why 7
  // survives while the other mistyped fields turn into their defaults.
  const std::vector<BodyCase> cases = {
      {"rejected token with a JSON body", HttpReply::json(401, R"({"error":"invalid token"})"), kEmptySummary},
      {"every field of the wrong type",
       HttpReply::json(200, R"({"user":"x","activeWorkspaceId":5,"workspaces":"no","active":[],"settings":7})"),
       R"(ok:{"activeWorkspaceId":"","email":"","name":"","settings":7,"workspaces":[],"wsName":"TESSEL"})"},
      {"user fields of the wrong type", HttpReply::json(200, R"({"user":{"email":5,"name":null},"settings":null})"), kEmptySummary},
      {"answer is an array", HttpReply::json(200, "[]"), kEmptySummary},
      {"answer is a text", HttpReply::json(200, "\"hello\""), kEmptySummary},
      {"not JSON", HttpReply::make(200, "Service Unavailable"), "fail:error decoding response body"},
      {"502 HTML", HttpReply::make(502, "<html></html>"), "fail:error decoding response body"},
  };
  check("get_account", {{"jwt", "t"}}, cases);
}

TEST(ApiAccount, MyDepartmentIdsKeepOnlyTexts) {
  // Entries that are not strings are dropped and the rest keep their order, so the mixed row
  // leaves d2, d3 and the empty text, which is still a string. A missing or mistyped list gives an
  // empty one, even under a 403, but an empty body cannot be decoded and fails.
  const std::vector<BodyCase> cases = {
      {"mixed", HttpReply::json(200, R"({"active":{"deptIds":[1,"d2",null,{"id":"x"},"d3",""]}})"), R"(ok:["d2","d3",""])"},
      {"not an array", HttpReply::json(200, R"({"active":{"deptIds":"d1"}})"), "ok:[]"},
      {"active not an object", HttpReply::json(200, R"({"active":["d1"]})"), "ok:[]"},
      {"missing", HttpReply::json(403, R"({"error":"no"})"), "ok:[]"},
      {"not JSON", HttpReply::make(200, ""), "fail:error decoding response body"},
  };
  check("get_my_dept_ids", {{"jwt", "t"}, {"orgId", "o"}}, cases);
}

TEST(ApiAccount, NewWorkspaceAndWorkerTokenFallBackToTheirOwnTexts) {
  // Candidates are tried in a fixed order: workspace.id, id, error, then the command's own text.
  // The first string wins, even an empty one. The status is not consulted, so an id in a 500
  // answer is a success, and the 402 fails because its body has an error and no id.
  check("create_workspace", {{"jwt", "t"}, {"name", "N"}},
        {
            {"nested id first", HttpReply::json(201, R"({"workspace":{"id":"w1"},"id":"i2"})"), R"(ok:"w1")"},
            {"nested id not a string", HttpReply::json(201, R"({"workspace":{"id":5},"id":"i2"})"), R"(ok:"i2")"},
            {"workspace not an object", HttpReply::json(201, R"({"workspace":"w","id":"i2"})"), R"(ok:"i2")"},
            {"empty id is an id", HttpReply::json(200, R"({"id":""})"), R"(ok:"")"},
            {"service error", HttpReply::json(402, R"({"error":"플랜 한도 초과"})"), "fail:플랜 한도 초과"},
            {"empty service error", HttpReply::json(400, R"({"error":""})"), "fail:"},
            {"nothing usable", HttpReply::json(500, R"({"id":5,"error":7})"), "fail:워크스페이스 생성 실패"},
            {"an id in a 500 answer still counts", HttpReply::json(500, R"({"id":"w"})"), R"(ok:"w")"},
            {"not JSON", HttpReply::make(500, "oops"), "fail:error decoding response body"},
        });
  // Here 401 and 403 are decided before the token is looked at, so a 403 carrying "wt" still
  // fails. Their text is prefixed with the status, and a refusal that is not JSON gets the
  // command's own text instead of a decoding error. The other statuses follow the order token,
  // error, own text without a prefix: a 500 with "boom" fails as plain boom. The last row promises
  // 50 bytes but sends 9, which is a decoding error.
  check("get_worker_token", {{"jwt", "t"}, {"orgId", "o"}},
        {
            {"token", HttpReply::json(200, R"({"token":"wt","error":"x"})"), R"(ok:"wt")"},
            {"service error", HttpReply::json(400, R"({"token":null,"error":"bad orgId"})"), "fail:bad orgId"},
            {"session refused", HttpReply::json(401, R"({"error":"unauthorized"})"), "fail:http_401: unauthorized"},
            {"not a member", HttpReply::json(403, R"({"token":null,"error":"not a member"})"), "fail:http_403: not a member"},
            {"refused, even with a token", HttpReply::json(403, R"({"token":"wt"})"), "fail:http_403: worker-token 발급 실패"},
            {"refused without JSON", HttpReply::make(401, "<html>no</html>"), "fail:http_401: worker-token 발급 실패"},
            {"a 500 is no refusal", HttpReply::json(500, R"({"error":"boom"})"), "fail:boom"},
            {"nothing usable", HttpReply::json(200, R"({"token":12})"), "fail:worker-token 발급 실패"},
            {"array", HttpReply::json(200, R"(["token"])"), "fail:worker-token 발급 실패"},
            {"cut short", HttpReply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"token\":"),
             "fail:error decoding response body"},
        });
}

// Sign-in takes two requests: the login answer must hold a string jwt, and then /api/me is asked
// for the workspace.
TEST(ApiAccount, PasswordSignIn) {
  // The active id names the second entry, so a result of w2 and Two cannot come from falling back
  // to the first.
  const std::string me = R"({"activeWorkspaceId":"w2","workspaces":[{"id":"w1","name":"One"},{"id":"w2","name":"Two"}]})";
  struct Case {
    const char* what;
    HttpReply login;
    HttpReply me;
    std::string expected;
    // Requests that must have reached the service: 1 when the login answer ends the command, 2
    // once a jwt leads on to the workspace lookup.
    std::size_t requests;
  };
  // A string jwt is enough whatever the status. Without one the error text is used, or
  // login_failed, and a failing status puts its number in front: 429 gives "http_429:
  // invalid_credentials", while no_account under status 200 stays bare. A login body that is not
  // JSON also depends on the status: 502 gives "http_502: login_failed", 200 a decoding error. In
  // the second row /api/me answers {}, which is accepted and leaves an empty orgId. An undecodable
  // workspace answer fails the whole command although a jwt was obtained.
  const Case cases[] = {
      {"signed in", HttpReply::json(200, R"({"jwt":"J","user":{"name":"김","email":"k@x"}})"), HttpReply::json(200, me),
       R"(ok:{"email":"k@x","jwt":"J","name":"김","orgId":"w2","wsName":"Two"})", 2},
      {"user fields of the wrong type", HttpReply::json(200, R"({"jwt":"J","user":{"name":1,"email":null}})"),
       HttpReply::json(200, "{}"), R"(ok:{"email":"","jwt":"J","name":"","orgId":"","wsName":"TESSEL"})", 2},
      {"401 with the service's error", HttpReply::json(401, R"({"error":"invalid_credentials"})"), HttpReply::json(200, me),
       "fail:http_401: invalid_credentials", 1},
      {"too many attempts", HttpReply::json(429, R"({"error":"invalid_credentials"})"), HttpReply::json(200, me),
       "fail:http_429: invalid_credentials", 1},
      {"a server error with a word", HttpReply::json(500, R"({"error":"invalid_credentials"})"), HttpReply::json(200, me),
       "fail:http_500: invalid_credentials", 1},
      {"empty error text", HttpReply::json(401, R"({"error":""})"), HttpReply::json(200, me), "fail:http_401: ", 1},
      {"jwt not a string", HttpReply::json(200, R"({"jwt":5,"error":null})"), HttpReply::json(200, me), "fail:login_failed", 1},
      {"an error word with a success status", HttpReply::json(200, R"({"error":"no_account"})"), HttpReply::json(200, me),
       "fail:no_account", 1},
      {"a jwt wins over an error status", HttpReply::json(500, R"({"jwt":"J","error":"x"})"), HttpReply::json(200, me),
       R"(ok:{"email":"","jwt":"J","name":"","orgId":"w2","wsName":"Two"})", 2},
      {"a refusal that is not JSON", HttpReply::make(502, "<html>Bad Gateway</html>"), HttpReply::json(200, me),
       "fail:http_502: login_failed", 1},
      {"not JSON with a success status", HttpReply::make(200, "<html>"), HttpReply::json(200, me),
       "fail:error decoding response body", 1},
      {"workspace question fails", HttpReply::json(200, R"({"jwt":"J"})"), HttpReply::make(200, "<html>"),
       "fail:error decoding response body", 2},
  };
  for (const auto& c : cases) {
    // Capturing c by reference is enough, since the server lives only within this iteration. A
    // target other than /api/me gets the login reply, so the login path itself is not checked
    // here.
    HttpServer server([&](const HttpRequest& r) { return r.target == "/api/me" ? c.me : c.login; });
    AppCommands app(server.origin());
    EXPECT_EQ(outcome(app.call("password_login", {{"email", "k@x"}, {"password", "pw"}})), c.expected) << c.what;
    // Counted after the call has returned, so a workspace lookup made in spite of a refused login
    // would show up.
    EXPECT_EQ(server.requests().size(), c.requests) << c.what;
  }
}

}  // namespace
}  // namespace tessel
