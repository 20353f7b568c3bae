#include "auth/signin.h"

#include "api/account.h"
#include "api/http.h"
#include "api/service.h"
#include "auth/listener.h"
#include "auth/pkce.h"
#include "auth/texts.h"
#include "platform/open_url.h"

namespace tessel::auth {

namespace {

// How long an opener that fails at once (no browser to start) is watched for.
constexpr std::chrono::milliseconds kBrowserCheck{1500};

const std::string* string_at(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return (it != obj.end() && it->is_string()) ? it->get_ptr<const std::string*>() : nullptr;
}

std::string string_or_empty(const json& obj, const char* key) {
  const std::string* s = string_at(obj, key);
  return s != nullptr ? *s : std::string();
}

// Opens the listener and the browser, then waits for the listener's value. Fills `value`,
// or returns the failure text.
std::optional<std::string> redirect_value(const Context& ctx, const BoundSocket& bound,
                                          std::optional<std::chrono::milliseconds> listener_limit,
                                          std::function<std::string(std::string_view)> value_of,
                                          const std::string& browser_url_prefix, bool url_has_port,
                                          std::string& value) {
  auto channel = std::make_shared<Channel>();
  auto served = serve_once(bound, listener_limit, std::move(value_of), channel);
  if (auto* failure = std::get_if<std::string>(&served)) return *failure;
  auto control = std::get<std::shared_ptr<ListenerControl>>(served);
  const std::string browser_url = url_has_port ? browser_url_prefix + std::to_string(bound.port) : browser_url_prefix;
  if (auto failure = platform::open_url_watched(ctx.config.open_command, browser_url, kBrowserCheck)) {
    // Nobody can be sent to this listener any more: close it now.
    control->stop();
    return std::string(text::kBrowserOpenFailed) + *failure;
  }
  const Channel::Got got = channel->wait(ctx.config.signin_wait, value);
  // Whatever the outcome, the listener does not outlive the wait: after a time-out a late
  // redirect must find the port closed rather than a completion page for a failed sign-in.
  control->stop();
  if (got == Channel::Got::Value) return std::nullopt;
  return std::string(text::kTimedOut);
}

Answer sign_in_result(const Config& config, const std::string& jwt, const json& answer,
                      http::ConnectionPool& client) {
  auto resolved = api::resolve_workspace(config, jwt, &client);
  if (auto* failure = std::get_if<std::string>(&resolved)) return Answer::fail(*failure);
  const auto& ws = std::get<api::Workspace>(resolved);
  const json user = answer.is_object() && answer.contains("user") ? answer["user"] : json();
  return Answer::ok(json{
      {"jwt", jwt},
      {"orgId", ws.id},
      {"name", string_or_empty(user, "name")},
      {"email", string_or_empty(user, "email")},
      {"wsName", ws.name},
  });
}

}  // namespace

std::string google_authorization_url(const Config& config, std::string_view redirect_uri, std::string_view state,
                                     std::string_view challenge) {
  std::string url = config.google_auth_endpoint;
  url += "?client_id=" + config.google_client_id;
  url += "&redirect_uri=" + http::encode_component(redirect_uri);
  url += "&response_type=code";
  url += "&scope=" + http::encode_component("openid email profile");
  url += "&state=" + std::string(state);
  url += "&code_challenge=" + std::string(challenge);
  url += "&code_challenge_method=S256";
  url += "&access_type=online";
  url += "&prompt=select_account";
  return url;
}

std::string google_code_of(std::string_view target, std::string_view expected_state) {
  const std::string_view query = query_of(target);
  const auto state = query_decoded(query, "state");
  if (!state || *state != expected_state) return {};
  return query_decoded(query, "code").value_or("");
}

std::string apple_token_of(std::string_view target) {
  return std::string(query_raw(query_of(target), "ott").value_or(""));
}

Answer google_login(const Context& ctx) {
  const Config& config = ctx.config;
  const std::string verifier = rand_string(64);
  const std::string challenge = code_challenge(verifier);

  auto bound = bind_loopback();
  if (auto* failure = std::get_if<std::string>(&bound)) return Answer::fail(*failure);
  const BoundSocket socket = std::get<BoundSocket>(bound);
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(socket.port);
  const std::string state = rand_string(24);

  std::string code;
  if (auto failure = redirect_value(
          ctx, socket, config.signin_listener_limit,
          [state](std::string_view target) { return google_code_of(target, state); },
          google_authorization_url(config, redirect_uri, state, challenge), false, code))
    return Answer::fail(*failure);
  if (code.empty()) return Answer::fail(text::kNoCode);

  // One client for the exchange and the workspace question.
  http::ConnectionPool client;
  const api::ServiceRequest exchange{
      .method = "POST",
      .target = "/api/auth/google/desktop",
      .body = json{{"code", code},
                   {"code_verifier", verifier},
                   {"redirect_uri", redirect_uri},
                   {"client_id", config.google_client_id}},
  };
  auto decoded = api::decode(api::send(config, exchange, &client));
  if (auto* failure = std::get_if<std::string>(&decoded)) return Answer::fail(*failure);
  const json& answer = std::get<json>(decoded);
  const std::string* jwt = string_at(answer, "jwt");
  if (jwt == nullptr) {
    const std::string* error = string_at(answer, "error");
    std::string text = error != nullptr ? *error : std::string(text::kLoginFailed);
    if (const std::string* description = string_at(answer, "google_error_description"))
      text += ": " + *description;
    return Answer::fail(text);
  }
  return sign_in_result(config, *jwt, answer, client);
}

Answer apple_login(const Context& ctx) {
  const Config& config = ctx.config;
  http::ConnectionPool client;
  auto check = api::decode(api::send(config, {.method = "GET", .target = "/api/auth/apple/start?check=1"}, &client));
  if (auto* failure = std::get_if<std::string>(&check)) return Answer::fail(*failure);
  const json& status = std::get<json>(check);
  if (!(status.is_object() && status.contains("configured") && status["configured"].is_boolean() &&
        status["configured"].get<bool>()))
    return Answer::fail(text::kAppleNotConfigured);

  auto bound = bind_loopback();
  if (auto* failure = std::get_if<std::string>(&bound)) return Answer::fail(*failure);
  const BoundSocket socket = std::get<BoundSocket>(bound);

  std::string token;
  // The service runs the Apple pages at its own pace: this listener has no time limit.
  if (auto failure = redirect_value(ctx, socket, std::nullopt, apple_token_of,
                                    config.service_origin + "/api/auth/apple/start?mode=desktop&port=", true, token))
    return Answer::fail(*failure);
  if (token.empty()) return Answer::fail(text::kNoOtt);

  auto decoded = api::decode(api::send(
      config, {.method = "POST", .target = "/api/auth/apple/desktop/exchange", .body = json{{"ott", token}}}, &client));
  if (auto* failure = std::get_if<std::string>(&decoded)) return Answer::fail(*failure);
  const json& answer = std::get<json>(decoded);
  const std::string* jwt = string_at(answer, "jwt");
  if (jwt == nullptr) {
    const std::string* error = string_at(answer, "error");
    return Answer::fail(error != nullptr ? *error : std::string(text::kAppleLoginFailed));
  }
  return sign_in_result(config, *jwt, answer, client);
}

}  // namespace tessel::auth
