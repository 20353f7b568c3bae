/*
 * Signs a user in and answers questions about the account, its workspaces, departments and worker
 * token by reducing the service's JSON to small fixed shapes. Each command builds a
 * ServiceRequest, sends it and reads the answer through first_string and member, which turn a
 * missing or mistyped field into null, so that fallbacks apply instead of exceptions. Sign-in is
 * the one command with two requests: the token from the first is the session of the second, made
 * in resolve_workspace. The helpers hand out pointers and references into the parsed answer, so
 * that answer has to outlive them.
 */
#include "api/account.h"

#include "api/service.h"
#include "api/texts.h"

#include <initializer_list>

namespace tessel::api {

namespace {

// The first of `keys` whose value in `obj` is a string, even an empty one; null when none is.
const std::string* first_string(const json& obj, std::initializer_list<const char*> keys) {
  // Anything but an object counts as having no keys, so callers can pass the result of member()
  // without checking it.
  if (!obj.is_object()) return nullptr;
  for (const char* key : keys) {
    auto it = obj.find(key);
    // A value of another type does not end the search: {"id": 7, "org_id": "a"} read with id,
    // org_id gives "a". The pointer aims into `obj` and is valid only while that value lives
    // unchanged.
    if (it != obj.end() && it->is_string()) return it->get_ptr<const std::string*>();
  }
  return nullptr;
}

// The fallback stands in for a missing or non-string value, not for an empty one: {"name": ""}
// gives "".
std::string string_or(const json& obj, std::initializer_list<const char*> keys, const std::string& fallback) {
  const std::string* s = first_string(obj, keys);
  return s != nullptr ? *s : fallback;
}

json string_or_null(const json& obj, const char* key) {
  const std::string* s = first_string(obj, {key});
  return s != nullptr ? json(*s) : json(nullptr);
}

// `obj[key]` when obj is an object holding key, else null.
const json& member(const json& obj, const char* key) {
  // Static, so that the reference returned for a missing key outlives the call; this is what lets
  // lookups be nested, as in member(member(me, "active"), "deptIds").
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// The first alias holding a string decides, even when its value is unknown: {"role": "viewer",
// "my_role": "owner"} gives the member role, because the search stops at `role`.
std::string role_of(const json& item) {
  const std::string* raw = first_string(item, {"role", "member_role", "my_role", "orgRole", "org_role"});
  if (raw == nullptr) return text::kRoleMember;
  std::string lower = *raw;
  for (char& c : lower) {
    // Shifts ASCII letters alone, so the result does not depend on the process locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == text::kRoleOwner || lower == text::kRoleAdmin) return lower;
  return text::kRoleMember;
}

// A refusal named by its status: "http_<status>: <word>".
std::string status_failure(long status, const std::string& word) { return "http_" + std::to_string(status) + ": " + word; }

// Shared by resolve_workspace and get_account; get_my_dept_ids builds its own request because it
// adds the `ws` parameter.
ServiceRequest me_request(const std::string& jwt) { return {.method = "GET", .target = "/api/me", .jwt = jwt}; }

}  // namespace

json normalize_workspaces(const json& me, const std::string& active_id) {
  json out = json::array();
  const json& items = member(me, "workspaces");
  if (!items.is_array()) return out;
  // Points into `me`, and is null when there is no active block or its role is not a string; the
  // lift below is then skipped.
  const std::string* active_role = first_string(member(me, "active"), {"role"});
  for (const json& item : items) {
    json ws = {
        {"id", string_or(item, {"id", "org_id"}, "")},
        {"name", string_or(item, {"name", "org_name"}, text::kUnnamedWorkspace)},
        {"role", role_of(item)},
        {"department", string_or_null(item, "department")},
        {"plan", string_or(item, {"plan"}, text::kDefaultPlan)},
        {"planStatus", string_or(item, {"planStatus", "plan_status"}, text::kDefaultStatus)},
        {"agentStatus", string_or(item, {"agentStatus", "agent_status"}, text::kDefaultStatus)},
        {"locale", string_or_null(item, "locale")},
    };
    // A reference into `ws`, so it must not be read after `ws` is moved into the list. Changing
    // the role leaves it valid.
    const std::string& id = ws["id"].get_ref<const std::string&>();
    // Dropping these first also means that an empty `active_id` can never match an item below.
    if (id.empty()) continue;
    // The account's role in its active workspace is exact: "Admin" does not count.
    if (ws["role"] == text::kRoleMember && id == active_id && active_role != nullptr &&
        (*active_role == text::kRoleOwner || *active_role == text::kRoleAdmin)) {
      // The lift only raises: an item already read as owner or admin keeps its own role. An item
      // with role "viewer" becomes member first, then "admin" if it is the active workspace and
      // the active role is "admin".
      ws["role"] = *active_role;
    }
    out.push_back(std::move(ws));
  }
  return out;
}

std::variant<Workspace, std::string> resolve_workspace(const Config& config, const std::string& jwt,
                                                       http::ConnectionPool* pool) {
  auto decoded = decode(send(config, me_request(jwt), pool));
  if (auto* failure = std::get_if<std::string>(&decoded)) return std::move(*failure);
  const json& me = std::get<json>(decoded);
  const json& items = member(me, "workspaces");
  const bool has_items = items.is_array() && !items.empty();

  Workspace ws;
  // A given id wins without being looked up in the list, so it may name a workspace the list does
  // not hold.
  if (const std::string* active = first_string(me, {"activeWorkspaceId"})) {
    ws.id = *active;
  } else if (has_items) {
    ws.id = string_or(items.front(), {"id"}, "");
  }
  const json* chosen = nullptr;
  if (has_items) {
    for (const json& item : items) {
      const std::string* id = first_string(item, {"id"});
      if (id != nullptr && *id == ws.id) {
        chosen = &item;
        break;
      }
    }
    // Affects the name alone. With active id "w9" and a list holding just "w1", the result has id
    // "w9" and the name of "w1".
    if (chosen == nullptr) chosen = &items.front();
  }
  ws.name = chosen != nullptr ? string_or(*chosen, {"name"}, text::kFallbackWsName) : text::kFallbackWsName;
  return ws;
}

Answer password_login(const Context& ctx, std::string email, std::string password) {
  // The sign-in and the workspace question go out as one client.
  http::ConnectionPool client;
  const ServiceRequest req{
      .method = "POST",
      .target = "/api/auth/password/login",
      .body = json{{"email", std::move(email)}, {"password", std::move(password)}, {"client", text::kClientKind}},
  };
  // Kept in a variable because it is read twice: for its status here, and for its body in
  // body_decides.
  const http::Result result = send(ctx.config, req, &client);
  // A refusal names its status ("http_429: <the service's error>"), so that the page tells wrong
  // credentials from too many attempts or a service in trouble by status and word, not by guess;
  // a refusal whose body is not JSON (a proxy's page) still names its status.
  const auto* response = std::get_if<http::Response>(&result);
  // Zero means no refusal to name: either a 2xx status or no response at all. So 204 gives 0, 302
  // gives 302, and a failed transfer gives 0 and is left to body_decides.
  const long refused = response != nullptr && (response->status < 200 || response->status > 299) ? response->status : 0;
  if (refused != 0 && !parse_json(response->body)) return Answer::fail(status_failure(refused, text::kLoginFailed));
  // The lambda captures locals by reference, `client` among them, so it must run before this
  // function returns.
  return body_decides(result, [&](json answer) {
    const std::string* jwt = first_string(answer, {"jwt"});
    if (jwt == nullptr) {
      const std::string* error = first_string(answer, {"error"});
      const std::string word = error != nullptr ? *error : text::kLoginFailed;
      // With status 429 and {"error": "slow down"} the text is "http_429: slow down"; with status
      // 200 it is "slow down" alone.
      return Answer::fail(refused != 0 ? status_failure(refused, word) : word);
    }
    const json& user = member(answer, "user");
    auto resolved = resolve_workspace(ctx.config, *jwt, &client);
    // A token already received is not handed out when the workspace question fails; the whole
    // sign-in fails with that text.
    if (auto* failure = std::get_if<std::string>(&resolved)) return Answer::fail(std::move(*failure));
    const auto& ws = std::get<Workspace>(resolved);
    return Answer::ok(json{
        {"jwt", *jwt},
        {"orgId", ws.id},
        {"name", string_or(user, {"name"}, "")},
        {"email", string_or(user, {"email"}, "")},
        {"wsName", ws.name},
    });
  });
}

Answer get_account(const Context& ctx, std::string jwt) {
  return body_decides(send(ctx.config, me_request(jwt)), [](json me) {
    const json& user = member(me, "user");
    const std::string* given = first_string(me, {"activeWorkspaceId"});
    const std::string active_id = given != nullptr ? *given : "";
    // Gets the id as the service gave it, before the fallback below, so a workspace picked merely
    // for being first has no role lifted.
    json workspaces = normalize_workspaces(me, active_id);

    std::string active = active_id;
    // Unlike resolve_workspace, an empty active id falls back to the first workspace here, and the
    // list is the normalized one, without items lacking an id.
    if (active.empty() && !workspaces.empty()) active = workspaces.front()["id"].get<std::string>();
    std::string ws_name = text::kFallbackWsName;
    if (!workspaces.empty()) {
      // The first name is the default, and stays when the active id matches no listed workspace.
      ws_name = workspaces.front()["name"].get<std::string>();
      for (const json& ws : workspaces) {
        if (ws["id"] == active) {
          ws_name = ws["name"].get<std::string>();
          break;
        }
      }
    }
    // `active` and `ws_name` are copies, so moving the list does not disturb them. Absent settings
    // are answered as null.
    return Answer::ok(json{
        {"email", string_or(user, {"email"}, "")},
        {"name", string_or(user, {"name"}, "")},
        {"activeWorkspaceId", active},
        {"wsName", ws_name},
        {"workspaces", std::move(workspaces)},
        {"settings", member(me, "settings")},
    });
  });
}

// Encoding keeps the id a single value: "a b" is sent as "a+b", and "&" as "%26" instead of
// starting another parameter.
Answer get_my_dept_ids(const Context& ctx, std::string jwt, std::string org_id) {
  // The one request built from a parameter list: its value is form-encoded.
  const ServiceRequest req{.method = "GET", .target = "/api/me?ws=" + http::form_encode(org_id), .jwt = jwt};
  return body_decides(send(ctx.config, req), [](json me) {
    json ids = json::array();
    // A missing or non-array value at either level yields an empty list, not a failure.
    const json& dept_ids = member(member(me, "active"), "deptIds");
    if (dept_ids.is_array()) {
      for (const json& id : dept_ids) {
        if (id.is_string()) ids.push_back(id);
      }
    }
    return Answer::ok(std::move(ids));
  });
}

Answer get_departments(const Context& ctx, std::string jwt, std::string org_id) {
  const ServiceRequest req{.method = "GET", .target = with_query("/api/org/departments", {{"ws", org_id}}), .jwt = jwt};
  Answer answer = strict(send(ctx.config, req));
  if (!answer.is_ok()) return answer;
  const json& v = answer.value();
  const json& departments = member(v, "departments");
  // Tells a missing key from a null one: {} answers an empty array, while {"departments": null}
  // passes the null on.
  const bool present = v.is_object() && v.contains("departments");
  return Answer::ok(json{{"departments", present ? departments : json::array()}});
}

Answer create_workspace(const Context& ctx, std::string jwt, std::string name) {
  const ServiceRequest req{.method = "POST", .target = "/api/workspaces", .jwt = jwt, .body = json{{"name", std::move(name)}}};
  return body_decides(send(ctx.config, req), [](json answer) {
    // The nested workspace id is preferred; a top-level id is the second choice, and the error
    // text is read when neither is a string.
    if (const std::string* id = first_string(member(answer, "workspace"), {"id"})) return Answer::ok(*id);
    if (const std::string* id = first_string(answer, {"id"})) return Answer::ok(*id);
    const std::string* error = first_string(answer, {"error"});
    return Answer::fail(error != nullptr ? *error : text::kCreateWorkspaceFailed);
  });
}

Answer get_worker_token(const Context& ctx, std::string jwt, std::string org_id) {
  const ServiceRequest req{
      .method = "POST", .target = "/api/auth/worker-token", .jwt = jwt, .body = json{{"orgId", std::move(org_id)}}};
  const http::Result result = send(ctx.config, req);
  // 401 and 403 are the service refusing the session itself: the page ends the session on them
  // and only on them, so they are named ("http_401: " + the service's text) whatever the body.
  if (const auto* r = std::get_if<http::Response>(&result); r != nullptr && (r->status == 401 || r->status == 403)) {
    // The body serves just to find the error word. If it does not decode, or has no error string,
    // the fixed text follows the status instead.
    const auto decoded = decode(result);
    const auto* body = std::get_if<json>(&decoded);
    const std::string* error = body != nullptr ? first_string(*body, {"error"}) : nullptr;
    return Answer::fail(status_failure(r->status, error != nullptr ? *error : text::kWorkerTokenFailed));
  }
  return body_decides(result, [](json answer) {
    if (const std::string* token = first_string(answer, {"token"})) return Answer::ok(*token);
    const std::string* error = first_string(answer, {"error"});
    return Answer::fail(error != nullptr ? *error : text::kWorkerTokenFailed);
  });
}

}  // namespace tessel::api
