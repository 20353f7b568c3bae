/*
 * Turns a ServiceRequest into an HTTP request and the HTTP result into an Answer. build and send
 * form the way out; on the way back parse_json does the decoding for every answer style. The
 * styles differ in whether the status or the body decides and in what a malformed body means.
 * Nothing is kept between calls.
 */
#include "api/service.h"

#include "api/texts.h"
#include "core/text.h"

namespace tessel::api {

namespace {

std::string body_failure_text(const http::Error& e) { return e.text(); }

// Words a reply that arrived but is not JSON like a body that could not be read, so both reach the
// caller as the same kind of text.
std::string decode_failure_text(const http::Response& r) {
  return http::Error{http::Failure::Body, r.url, r.status}.text();
}

}  // namespace

std::string with_query(std::string path,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  // The path must not have a query yet: "/p" with a=1 and b="x y" becomes "/p?a=1&b=x%20y". Keys
  // are appended unencoded.
  char sep = '?';
  for (const auto& [key, value] : params) {
    path.push_back(sep);
    path.append(key).push_back('=');
    path += http::encode_component(value);
    sep = '&';
  }
  return path;
}

std::string compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parse_json(std::string_view text) {
  // The depth is checked before parsing, so deeply nested input is refused before a value is built
  // from it.
  if (!tessel::strings::json_depth_within(text, kMaxJsonDepth)) return std::nullopt;
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

http::Request build(const Config& config, const ServiceRequest& request, http::ConnectionPool* pool) {
  http::Request out;
  out.method = request.method;
  out.url = config.service_origin + request.target;
  out.bearer = request.jwt;
  if (request.body) {
    out.headers.emplace_back("Content-Type", "application/json");
    out.body = compact_json(*request.body);
  }
  out.pool = pool;
  return out;
}

http::Result send(const Config& config, const ServiceRequest& request, http::ConnectionPool* pool) {
  return http::send(build(config, request, pool));
}

std::variant<json, std::string> decode(const http::Result& result) {
  if (const auto* e = std::get_if<http::Error>(&result)) return body_failure_text(*e);
  const auto& r = std::get<http::Response>(result);
  if (auto v = parse_json(r.body)) return std::move(*v);
  return decode_failure_text(r);
}

Answer body_decides(const http::Result& result, const std::function<Answer(json)>& decide) {
  auto decoded = decode(result);
  if (auto* text = std::get_if<std::string>(&decoded)) return Answer::fail(std::move(*text));
  return decide(std::move(std::get<json>(decoded)));
}

Answer strict(const http::Result& result) {
  // The status is judged before the body: a 404 with a JSON body fails with the status text and
  // the body is dropped. Transport errors fall through to body_decides.
  if (const auto* r = std::get_if<http::Response>(&result)) {
    // The URL that gave this status: the request URL, or where its redirects led.
    const std::string status_text = http::status_error_text(*r, r->url);
    if (!status_text.empty()) return Answer::fail(status_text);
  }
  return body_decides(result, [](json v) { return Answer::ok(std::move(v)); });
}

Answer error_field(const http::Result& result) {
  long status = 0;
  json body = json::object();
  if (const auto* e = std::get_if<http::Error>(&result)) {
    if (e->kind != http::Failure::Body) return Answer::fail(e->text());
    status = e->status;  // the answer arrived; only its body was lost
  } else {
    const auto& r = std::get<http::Response>(result);
    status = r.status;
    if (auto v = parse_json(r.body)) body = std::move(*v);
  }
  // A 422 with {"error":"dup"} fails with "dup"; a body that is an array, or whose `error` is not
  // a string, gives the fixed text.
  if (status < 200 || status > 299) {
    if (body.is_object()) {
      auto it = body.find("error");
      if (it != body.end() && it->is_string()) return Answer::fail(it->get<std::string>());
    }
    return Answer::fail(text::kRequestFailed);
  }
  return Answer::ok(std::move(body));
}

Answer relayed(const http::Result& result) {
  if (const auto* e = std::get_if<http::Error>(&result)) return Answer::fail(e->text());
  const auto& r = std::get<http::Response>(result);
  // The JSON parser rejects invalid UTF-8, so the body goes through lossy_utf8 first; the other
  // styles parse the bytes as received.
  auto body = parse_json(tessel::strings::lossy_utf8(r.body));
  return Answer::ok(json{{"status", r.status}, {"body", body ? std::move(*body) : json::object()}});
}

}  // namespace tessel::api
