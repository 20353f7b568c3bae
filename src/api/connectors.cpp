/*
 * Forwards connector, connection and grant calls to the service, adding the session token and the
 * workspace id to each request. The public functions differ mainly in path, method and payload;
 * the helpers strict_get, relay_post and relay_get build the request, and the choice between
 * strict and relayed fixes how the result is answered. Nothing is kept between calls, so they may
 * come in any order as far as this code is concerned.
 */
#include "api/connectors.h"

namespace tessel::api {

namespace {

// Used wherever `orgId` is the sole query parameter; calls with further parameters list them all
// in their own with_query.
std::string org_target(const char* path, const std::string& org_id) { return with_query(path, {{"orgId", org_id}}); }

Answer strict_get(const Context& ctx, const char* path, std::string jwt, const std::string& org_id) {
  return strict(send(ctx.config, {.method = "GET", .target = org_target(path, org_id), .jwt = std::move(jwt)}));
}

Answer relay_post(const Context& ctx, const char* path, std::string jwt, const std::string& org_id, json body) {
  return relay_send(ctx.config,
                    {.method = "POST", .target = org_target(path, org_id), .jwt = std::move(jwt), .body = std::move(body)});
}

// Takes a finished target, unlike relay_post, because the launcher status query varies in its
// parameters.
Answer relay_get(const Context& ctx, std::string target, std::string jwt) {
  return relay_send(ctx.config, {.method = "GET", .target = std::move(target), .jwt = std::move(jwt)});
}

}  // namespace

// Every relaying command here ends in this function, so a change to how responses are relayed
// reaches them all. The status is not examined at this point.
Answer relay_send(const Config& config, const ServiceRequest& request) { return relayed(send(config, request)); }

Answer get_connector_catalog(const Context& ctx, std::string jwt, std::string org_id) {
  return strict_get(ctx, "/api/connector-catalog", std::move(jwt), org_id);
}

Answer get_connections(const Context& ctx, std::string jwt, std::string org_id) {
  return strict_get(ctx, "/api/connections", std::move(jwt), org_id);
}

Answer get_db_grants(const Context& ctx, std::string jwt, std::string org_id) {
  return strict_get(ctx, "/api/db-grants", std::move(jwt), org_id);
}

// The grant's two ids travel in the JSON body, while the workspace stays in the query;
// remove_db_grant has no body and puts all three in the query. A new grant field therefore has to
// be added in both places, in different forms.
Answer place_db_grant(const Context& ctx, std::string jwt, std::string org_id, std::string connection_ref,
                      std::string dept_id) {
  return strict(send(ctx.config, {.method = "POST",
                                  .target = org_target("/api/db-grants", org_id),
                                  .jwt = std::move(jwt),
                                  .body = json{{"connectionRef", std::move(connection_ref)}, {"deptId", std::move(dept_id)}}}));
}

Answer remove_db_grant(const Context& ctx, std::string jwt, std::string org_id, std::string connection_ref,
                       std::string dept_id) {
  // Listing, placing and removing share one path, so the method alone tells the service which is
  // meant.
  const std::string target =
      with_query("/api/db-grants", {{"orgId", org_id}, {"connectionRef", connection_ref}, {"deptId", dept_id}});
  return strict(send(ctx.config, {.method = "DELETE", .target = target, .jwt = std::move(jwt)}));
}

// Like the other commands taking a `body`, this neither reads nor checks it; what the service
// makes of it comes back in the relayed answer.
Answer connector_credential_session(const Context& ctx, std::string jwt, std::string org_id, json body) {
  return relay_post(ctx, "/api/connector/credential/session", std::move(jwt), org_id, std::move(body));
}

Answer connector_credential_deliver(const Context& ctx, std::string jwt, std::string org_id, json body) {
  return relay_post(ctx, "/api/connector/credential/deliver", std::move(jwt), org_id, std::move(body));
}

Answer connector_discover(const Context& ctx, std::string jwt, std::string org_id, json body) {
  return relay_post(ctx, "/api/connector/discover", std::move(jwt), org_id, std::move(body));
}

Answer connector_setup_chat(const Context& ctx, std::string jwt, std::string org_id, json body) {
  return relay_post(ctx, "/api/connector/setup-chat", std::move(jwt), org_id, std::move(body));
}

Answer connector_introspect(const Context& ctx, std::string jwt, std::string org_id, json body) {
  return relay_post(ctx, "/api/connector/introspect", std::move(jwt), org_id, std::move(body));
}

Answer connector_launcher_status(const Context& ctx, std::string jwt, std::string org_id,
                                 std::optional<std::string> connector_id,
                                 std::optional<std::string> activation_request_id) {
  const char* path = "/api/connector/launcher-status";
  // Tests whether the ids are present, not whether they have text: two empty strings still count
  // as given and are sent. With connector id "c1" and no activation request id, "c1" is left out.
  std::string target = connector_id && activation_request_id
                           ? with_query(path, {{"orgId", org_id},
                                               {"connectorId", *connector_id},
                                               {"activationRequestId", *activation_request_id}})
                           : org_target(path, org_id);
  return relay_get(ctx, std::move(target), std::move(jwt));
}

Answer connector_activation_delegate(const Context& ctx, std::string jwt, std::string org_id, json body) {
  return relay_post(ctx, "/api/connector/activation/delegate", std::move(jwt), org_id, std::move(body));
}

// The workspace id is the one filter sent; this and the member list below are plain reads that
// relay the service's answer, refusals included.
Answer connector_activation_requests(const Context& ctx, std::string jwt, std::string org_id) {
  return relay_get(ctx, org_target("/api/connector/activation/requests", org_id), std::move(jwt));
}

Answer connector_activation_members(const Context& ctx, std::string jwt, std::string org_id) {
  return relay_get(ctx, org_target("/api/connector/activation/members", org_id), std::move(jwt));
}

}  // namespace tessel::api
