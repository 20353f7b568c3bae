#pragma once

// Browser sign-in: Google (authorization code with PKCE, redirected to a loopback listener)
// and Apple (run by the service in the browser, ending in a one-time token sent to the
// loopback listener). Both answer the sign-in result {jwt, orgId, name, email, wsName}.
#include "core/answer.h"
#include "core/context.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::auth {

class ListenerControl;
class Channel;

// One browser sign-in under way: its listener and channel, and whether the page cancelled it.
class Attempt {
 public:
  // Hands the attempt its listener; false (and the listener cancelled) when the cancel came first.
  bool attach(std::shared_ptr<ListenerControl> listener, std::shared_ptr<Channel> channel);
  // Closes the listener at once (its port, its threads) and wakes the waiting command.
  void cancel();
  bool cancelled() const;

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::shared_ptr<ListenerControl> listener_;
  std::shared_ptr<Channel> channel_;
};

// The browser sign-ins under way, by the attempt identifier the page gave, so that the page's
// cancel reaches them (managed state). A cancel that arrives before its attempt has begun is
// remembered, and that attempt ends as soon as it begins.
class SignInAttempts {
 public:
  std::shared_ptr<Attempt> begin(const std::optional<std::string>& id);
  void finish(const std::optional<std::string>& id, const std::shared_ptr<Attempt>& attempt);
  void cancel(const std::string& id);

 private:
  std::mutex mu_;
  std::multimap<std::string, std::shared_ptr<Attempt>> live_;
  std::deque<std::string> cancelled_early_;  // the latest few only
};

// `attempt`: the page's identifier of this sign-in, which signin_cancel names (optional).
Answer google_login(const Context& ctx, std::optional<std::string> attempt);
Answer apple_login(const Context& ctx, std::optional<std::string> attempt);
// Ends the sign-in `attempt`: its listener is closed when this answers, a redirect that still
// arrives gets the cancelled page, and its code or token is never exchanged.
Answer signin_cancel(const Context& ctx, std::string attempt);

// The Google authorization URL of an attempt (parameters in the order Google documents).
std::string google_authorization_url(const Config& config, std::string_view redirect_uri,
                                     std::string_view state, std::string_view challenge);

// Whether `target` is the Google redirect of the attempt with `expected_state` (path "/", the
// first `state` equal to it), and then its authorization code (empty when it has none).
std::optional<std::string> google_code_of(std::string_view target, std::string_view expected_state);

// Whether `target` is the Apple redirect of the attempt with `expected_state`, and then its raw
// `ott`. A redirect that hands a state back (the first `state`, on any path: the service chooses
// the path) must hand back this one, and then its token may be empty; one without a state counts
// only on the root path with a non-empty token.
std::optional<std::string> apple_token_of(std::string_view target, std::string_view expected_state);

// The page the Apple flow starts at, carrying the listener's port and the attempt's state.
std::string apple_start_url(const Config& config, int port, std::string_view state);

}  // namespace tessel::auth
