#pragma once

// How every service command talks to the service: one request to the service origin, with
// the session token as a bearer credential where the endpoint wants it and a compact JSON
// body, turned into a command result by one of four answer styles.
#include "api/http.h"
#include "core/answer.h"
#include "core/config.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tessel::api {

using json = nlohmann::json;

// One request as a command describes it.
struct ServiceRequest {
  std::string method = "GET";
  std::string target;               // path and query, every inserted value already encoded
  std::optional<std::string> jwt;   // "Authorization: Bearer <jwt>" when set
  std::optional<json> body;         // sent as compact JSON (null included) when set
};

// ---- building ----------------------------------------------------------------------------

// A path followed by a query whose values are percent-encoded (each byte but ASCII letters,
// digits and "-._~"), so that no value can add a key or a path level.
std::string with_query(std::string path,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> params);
// One path segment: "/" and every other reserved byte percent-encoded.
inline std::string segment(std::string_view value) { return http::encode_component(value); }

// Compact JSON; invalid UTF-8 in a text becomes U+FFFD instead of throwing.
std::string compact_json(const json& value);

// Decodes a complete JSON text without throwing; nothing when it is not JSON (an empty text
// included) or nests deeper than kMaxJsonDepth arrays and objects.
inline constexpr std::size_t kMaxJsonDepth = 128;
std::optional<json> parse_json(std::string_view text);

// The HTTP request of `request` against the service origin. `pool` is null for a command's
// own client; a caller that makes several requests as one client passes its pool.
http::Request build(const Config& config, const ServiceRequest& request,
                    http::ConnectionPool* pool = nullptr);

// Builds and sends; waits as long as the service takes.
http::Result send(const Config& config, const ServiceRequest& request,
                  http::ConnectionPool* pool = nullptr);

// ---- answer styles -----------------------------------------------------------------------

// The decoded body whatever the status, or the HTTP client's text when nothing was answered
// or the body is not JSON.
std::variant<json, std::string> decode(const http::Result& result);

// Body decides: `decide` turns the decoded body (whatever the status) into the result.
Answer body_decides(const http::Result& result, const std::function<Answer(json)>& decide);

// Strict: a status from 400 to 599 fails with the client's status text; otherwise the
// decoded body is the result.
Answer strict(const http::Result& result);

// Error field: the body decoded, or an empty object when it cannot be read or is not JSON; a
// status outside 200-299 fails with the body's `error` text, else "request_failed".
Answer error_field(const http::Result& result);

// Relayed: {"status": N, "body": decoded body or {}} whatever the status; fails only when
// nothing was answered or the body cannot be read.
Answer relayed(const http::Result& result);

}  // namespace tessel::api
