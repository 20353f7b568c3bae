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
  json w = {{"id", ""},           {"name", "워크스페이스"}, {"role", "member"}, {"department", nullptr},
            {"plan", "free"},     {"planStatus", "none"},   {"agentStatus", "none"}, {"locale", nullptr}};
  for (auto& [k, v] : fields.items()) w[k] = v;
  return w;
}

TEST(ApiWorkspaces, NormalizesEveryFieldByFirstStringWins) {
  struct Case {
    const char* what;
    json me;
    std::string active_id;
    json expected;
  };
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
    EXPECT_EQ(api::normalize_workspaces(c.me, c.active_id), c.expected) << c.what;
  }
}

// ---- resolve_workspace --------------------------------------------------------------------

std::string resolved(const std::variant<api::Workspace, std::string>& r) {
  if (auto* ws = std::get_if<api::Workspace>(&r)) return "(" + ws->id + "," + ws->name + ")";
  return "fail:" + std::get<std::string>(r);
}

TEST(ApiWorkspaces, ResolveWorkspaceWorksOnTheRawList) {
  struct Case {
    const char* what;
    HttpReply reply;
    std::string expected;
  };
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
  http::ConnectionPool pool;
  EXPECT_EQ(resolved(api::resolve_workspace(peer.config, "t", &pool)), "(a,A)");
  EXPECT_EQ(resolved(api::resolve_workspace(peer.config, "t", &pool)), "(a,A)");

  Config offline;
  offline.service_origin = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_EQ(resolved(api::resolve_workspace(offline, "t")),
            "fail:error sending request for url (" + offline.service_origin + "/api/me)");
}

}  // namespace
}  // namespace tessel
