/*
 * Sends the organisation commands to the service and turns each reply into an Answer. Each
 * function builds one request with the workspace id in the query, sends it with the caller's token
 * and blocks until the reply or a transport error is there. No state is kept between calls.
 * Setting a parent reads the reply through error_field, the other commands through strict.
 */
#include "api/org.h"

#include "api/service.h"

namespace tessel::api {

namespace {

std::string ws_target(const char* path, const std::string& org_id) { return with_query(path, {{"ws", org_id}}); }

// The id is encoded as a single path segment, so a slash in it cannot add a level: department
// "a/b" in workspace "w 1" gives "/api/org/departments/a%2Fb?ws=w%201".
std::string department_target(const std::string& dept_id, const std::string& org_id) {
  return with_query("/api/org/departments/" + segment(dept_id), {{"ws", org_id}});
}

}  // namespace

Answer provision_org(const Context& ctx, std::string jwt, std::string org_id, json proposal) {
  return strict(send(ctx.config, {.method = "POST",
                                  .target = ws_target("/api/org/provision", org_id),
                                  .jwt = std::move(jwt),
                                  .body = std::move(proposal)}));
}

// The edits go out wrapped under an `edits` key, whereas provision_org sends its proposal as the
// whole body.
Answer apply_org_edits(const Context& ctx, std::string jwt, std::string org_id, json edits) {
  return strict(send(ctx.config, {.method = "POST",
                                  .target = ws_target("/api/org/apply-edits", org_id),
                                  .jwt = std::move(jwt),
                                  .body = json{{"edits", std::move(edits)}}}));
}

Answer get_positions(const Context& ctx, std::string jwt, std::string org_id) {
  return strict(send(ctx.config, {.method = "GET", .target = ws_target("/api/org/positions", org_id), .jwt = std::move(jwt)}));
}

Answer save_position(const Context& ctx, std::string jwt, std::string org_id, std::string node_id, double x, double y) {
  // Coordinates are JSON numbers in floating-point form: 12 goes out as 12.0.
  return strict(send(ctx.config, {.method = "POST",
                                  .target = ws_target("/api/org/positions", org_id),
                                  .jwt = std::move(jwt),
                                  .body = json{{"nodeId", std::move(node_id)}, {"x", x}, {"y", y}}}));
}

Answer set_department_parent(const Context& ctx, std::string jwt, std::string org_id, std::string dept_id,
                             std::optional<std::string> parent_id) {
  // With error_field a refusal carries the service's own `error` text, and a 2xx reply with an
  // unreadable body still succeeds, with {}. The `parentId` key is present even without a parent.
  return error_field(send(ctx.config, {.method = "PATCH",
                                       .target = department_target(dept_id, org_id),
                                       .jwt = std::move(jwt),
                                       .body = json{{"parentId", parent_id ? json(*parent_id) : json(nullptr)}}}));
}

Answer get_department_detail(const Context& ctx, std::string jwt, std::string org_id, std::string dept_id) {
  return strict(send(ctx.config, {.method = "GET", .target = department_target(dept_id, org_id), .jwt = std::move(jwt)}));
}

}  // namespace tessel::api
