#pragma once

// Connector and data-grant commands. The workspace travels in the query key `orgId`. The
// catalog, connection and grant commands are strict; the connector commands relay: they
// answer {"status": N, "body": ...} whatever the service's status, and the page decides.
#include "api/service.h"
#include "core/answer.h"
#include "core/context.h"

#include <optional>
#include <string>

namespace tessel::api {

// Sends a built request and answers the relayed response; fails only when nothing arrives or
// the body cannot be read.
Answer relay_send(const Config& config, const ServiceRequest& request);

Answer get_connector_catalog(const Context& ctx, std::string jwt, std::string org_id);
Answer get_connections(const Context& ctx, std::string jwt, std::string org_id);
Answer get_db_grants(const Context& ctx, std::string jwt, std::string org_id);
Answer place_db_grant(const Context& ctx, std::string jwt, std::string org_id, std::string connection_ref,
                      std::string dept_id);
Answer remove_db_grant(const Context& ctx, std::string jwt, std::string org_id, std::string connection_ref,
                       std::string dept_id);

// The page builds each body; it is forwarded exactly as received (null included).
Answer connector_credential_session(const Context& ctx, std::string jwt, std::string org_id, json body);
Answer connector_credential_deliver(const Context& ctx, std::string jwt, std::string org_id, json body);
Answer connector_discover(const Context& ctx, std::string jwt, std::string org_id, json body);
Answer connector_setup_chat(const Context& ctx, std::string jwt, std::string org_id, json body);
Answer connector_introspect(const Context& ctx, std::string jwt, std::string org_id, json body);
// The two ids go into the query only together; with one or none the query has `orgId` alone.
Answer connector_launcher_status(const Context& ctx, std::string jwt, std::string org_id,
                                 std::optional<std::string> connector_id,
                                 std::optional<std::string> activation_request_id);
Answer connector_activation_delegate(const Context& ctx, std::string jwt, std::string org_id, json body);
Answer connector_activation_requests(const Context& ctx, std::string jwt, std::string org_id);
Answer connector_activation_members(const Context& ctx, std::string jwt, std::string org_id);

}  // namespace tessel::api
