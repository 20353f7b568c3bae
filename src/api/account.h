#pragma once

// Account and workspace commands: password sign-in, the account summary, the user's
// departments, the workspace's departments, a new workspace and the worker token.
#include "api/http.h"
#include "core/answer.h"
#include "core/config.h"
#include "core/context.h"

#include <string>
#include <variant>

namespace tessel::api {

// The workspace a fresh session starts in.
struct Workspace {
  std::string id;
  std::string name;
};

// The service's workspace list of an account answer (`me.workspaces`, whose field names vary)
// in one shape: an array of objects with id, name, role, department, plan, planStatus,
// agentStatus and locale. Items without an id are dropped; `active_id` lifts a member's role
// to the account's active role ("owner"/"admin") for that workspace.
json normalize_workspaces(const json& me, const std::string& active_id);

// Asks the service which workspace the session `jwt` starts in, on the raw workspace list:
// the active id as given (even empty), else the first item's id; the name of the matching
// item (else the first), "TESSEL" when there is none. Fails with the HTTP client's text.
// `pool` is the caller's client when the sign-in makes its requests as one client.
std::variant<Workspace, std::string> resolve_workspace(const Config& config, const std::string& jwt,
                                                       http::ConnectionPool* pool = nullptr);

Answer password_login(const Context& ctx, std::string email, std::string password);
Answer get_account(const Context& ctx, std::string jwt);
Answer get_my_dept_ids(const Context& ctx, std::string jwt, std::string org_id);
Answer get_departments(const Context& ctx, std::string jwt, std::string org_id);
Answer create_workspace(const Context& ctx, std::string jwt, std::string name);
Answer get_worker_token(const Context& ctx, std::string jwt, std::string org_id);

}  // namespace tessel::api
