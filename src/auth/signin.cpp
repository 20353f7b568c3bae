#include "auth/signin.h"

#include "api/account.h"
#include "api/http.h"
#include "api/service.h"
#include "auth/listener.h"
#include "auth/pkce.h"
#include "auth/texts.h"
#include "platform/open_url.h"

#include <algorithm>
#include <vector>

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
std::optional<std::string> redirect_value(const Context& ctx, Attempt& attempt, const BoundSocket& bound,
                                          std::optional<std::chrono::milliseconds> listener_limit,
                                          RedirectMatch match, const std::string& browser_url, std::string& value) {
  auto channel = std::make_shared<Channel>();
  auto served = serve_once(bound, listener_limit, std::move(match), channel);
  if (auto* failure = std::get_if<std::string>(&served)) return *failure;
  auto control = std::get<std::shared_ptr<ListenerControl>>(served);
  if (!attempt.attach(control, channel)) return std::string(text::kCancelled);
  if (auto failure = platform::open_url_watched(ctx.config.open_command, browser_url, kBrowserCheck)) {
    // Nobody can be sent to this listener any more: close it now.
    control->stop();
    return std::string(text::kBrowserOpenFailed) + *failure;
  }
  const Channel::Got got = channel->wait(ctx.config.signin_wait, value);
  // Whatever the outcome, the listener does not outlive the wait: after a time-out a late
  // redirect must find the port closed rather than a completion page for a failed sign-in.
  control->stop();
  if (attempt.cancelled()) return std::string(text::kCancelled);
  if (got == Channel::Got::Value) return std::nullopt;
  return std::string(text::kTimedOut);
}

// Runs `body` as the attempt `id`; the attempt is forgotten when it ends.
template <class Body>
Answer as_attempt(const Context& ctx, const std::optional<std::string>& id, Body body) {
  SignInAttempts* attempts = ctx.registry.find<SignInAttempts>();
  std::shared_ptr<Attempt> attempt = attempts != nullptr ? attempts->begin(id) : std::make_shared<Attempt>();
  Answer answer = attempt->cancelled() ? Answer::fail(text::kCancelled) : body(*attempt);
  if (attempts != nullptr) attempts->finish(id, attempt);
  // A cancel that came while the exchange ran: the page has moved on, the session is dropped.
  if (answer.is_ok() && attempt->cancelled()) return Answer::fail(text::kCancelled);
  return answer;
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

std::optional<std::string> google_code_of(std::string_view target, std::string_view expected_state) {
  if (target.substr(0, target.find('?')) != "/") return std::nullopt;
  const std::string_view query = query_of(target);
  const auto state = query_decoded(query, "state");
  if (!state || !same_secret(*state, expected_state)) return std::nullopt;
  return query_decoded(query, "code").value_or("");
}

std::optional<std::string> apple_token_of(std::string_view target, std::string_view expected_state) {
  const std::string_view query = query_of(target);
  if (const auto state = query_decoded(query, "state")) {
    if (!same_secret(*state, expected_state)) return std::nullopt;
    return std::string(query_raw(query, "ott").value_or(""));
  }
  // The service's redirect is only promised to carry the token. Without a state to check, only
  // a redirect to the root with a token counts: a stray request (a favicon, a probe) does not end
  // the attempt, and a stale attempt's redirect, which names its state, is still refused.
  if (target.substr(0, target.find('?')) != "/") return std::nullopt;
  const auto ott = query_raw(query, "ott");
  if (!ott || ott->empty()) return std::nullopt;
  return std::string(*ott);
}

std::string apple_start_url(const Config& config, int port, std::string_view state) {
  return config.service_origin + "/api/auth/apple/start?mode=desktop&port=" + std::to_string(port) +
         "&state=" + std::string(state);
}

// ---- attempts --------------------------------------------------------------------------------

bool Attempt::attach(std::shared_ptr<ListenerControl> listener, std::shared_ptr<Channel> channel) {
  {
    std::lock_guard lock(mu_);
    if (!cancelled_) {
      listener_ = std::move(listener);
      channel_ = std::move(channel);
      return true;
    }
  }
  listener->cancel();
  return false;
}

void Attempt::cancel() {
  std::shared_ptr<ListenerControl> listener;
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    listener = listener_;
    channel = channel_;
  }
  if (listener) listener->cancel();
  if (channel) channel->close();
}

bool Attempt::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

std::shared_ptr<Attempt> SignInAttempts::begin(const std::optional<std::string>& id) {
  auto attempt = std::make_shared<Attempt>();
  if (!id) return attempt;
  std::lock_guard lock(mu_);
  if (auto it = std::find(cancelled_early_.begin(), cancelled_early_.end(), *id); it != cancelled_early_.end()) {
    cancelled_early_.erase(it);
    attempt->cancel();
    return attempt;
  }
  live_.emplace(*id, attempt);
  return attempt;
}

void SignInAttempts::finish(const std::optional<std::string>& id, const std::shared_ptr<Attempt>& attempt) {
  if (!id) return;
  std::lock_guard lock(mu_);
  auto [first, last] = live_.equal_range(*id);
  for (auto it = first; it != last; ++it) {
    if (it->second == attempt) {
      live_.erase(it);
      return;
    }
  }
}

void SignInAttempts::cancel(const std::string& id) {
  std::vector<std::shared_ptr<Attempt>> found;
  {
    std::lock_guard lock(mu_);
    auto [first, last] = live_.equal_range(id);
    for (auto it = first; it != last; ++it) found.push_back(it->second);
    if (found.empty()) {
      // The attempt has not begun yet (its task may still be queued), or it has ended.
      constexpr std::size_t kRemembered = 16;
      cancelled_early_.push_back(id);
      if (cancelled_early_.size() > kRemembered) cancelled_early_.pop_front();
    }
  }
  for (auto& attempt : found) attempt->cancel();
}

Answer signin_cancel(const Context& ctx, std::string attempt) {
  if (auto* attempts = ctx.registry.find<SignInAttempts>()) attempts->cancel(attempt);
  return Answer::ok(nullptr);
}

namespace {

Answer google_attempt(const Context& ctx, Attempt& attempt) {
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
          ctx, attempt, socket, config.signin_listener_limit,
          [state](std::string_view target) { return google_code_of(target, state); },
          google_authorization_url(config, redirect_uri, state, challenge), code))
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

Answer apple_attempt(const Context& ctx, Attempt& attempt) {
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

  // The start URL carries a state; a redirect that hands it back must hand back this attempt's,
  // so a token a local process sends to the port under another state is not taken for it.
  const std::string state = rand_string(24);
  std::string token;
  // The service runs the Apple pages at its own pace: this listener has no time limit.
  if (auto failure = redirect_value(
          ctx, attempt, socket, std::nullopt,
          [state](std::string_view target) { return apple_token_of(target, state); },
          apple_start_url(config, socket.port, state), token))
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

}  // namespace

Answer google_login(const Context& ctx, std::optional<std::string> attempt_id) {
  return as_attempt(ctx, attempt_id, [&ctx](Attempt& attempt) { return google_attempt(ctx, attempt); });
}

Answer apple_login(const Context& ctx, std::optional<std::string> attempt_id) {
  return as_attempt(ctx, attempt_id, [&ctx](Attempt& attempt) { return apple_attempt(ctx, attempt); });
}

}  // namespace tessel::auth
