#pragma once

// The one-shot loopback listener of a browser sign-in: an HTTP server on 127.0.0.1 that waits
// for the one redirect of its attempt (a GET whose target the attempt recognises), answers it
// with the completion page, hands a value taken from that target to the waiting command, and
// closes. Any other request (a favicon, another path, a stale or missing `state`, a local
// process probing the port) is answered 404 and the listener keeps waiting. Connections are
// read concurrently (one thread each), so a browser's idle speculative connection never holds
// up the redirect arriving on another one.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessel::auth {

// A one-value channel from the listener thread to the waiting command.
class Channel {
 public:
  enum class Got { Value, Closed, TimedOut };

  // The first send or close wins; later ones have no effect.
  void send(std::string value);
  void close();
  // Waits at most `limit` for a value or the close.
  Got wait(std::chrono::milliseconds limit, std::string& value);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<std::string> value_;
};

// A listening socket on 127.0.0.1 with a port the system chose.
struct BoundSocket {
  int fd = -1;
  int port = 0;
};

// Binds "127.0.0.1:0". Fails with the system's error text, or with "loopback 주소 실패" when
// the bound address is not an IP address.
std::variant<BoundSocket, std::string> bind_loopback();

// Ends a listener: one that has not yet taken its redirect ends like at its time limit, one that
// has answers no longer waits for its answer to be read. Returns once the server is stopped
// (its port closed, its threads ended); at once when it has ended already. After cancel(), a
// redirect the listener is still taking gets the cancelled page (oauth_cancelled_page) and its
// value is never sent.
class ListenerControl {
 public:
  virtual ~ListenerControl() = default;
  virtual void stop() = 0;
  virtual void cancel() = 0;
};

// What the attempt takes from a request target: its value when the target is the attempt's
// redirect (the value may be empty, e.g. a refused consent), nothing for any other request.
using RedirectMatch = std::function<std::optional<std::string>(std::string_view target)>;

// Serves `socket` on a thread of its own: waits (at most `limit`, or without limit) for a GET
// request whose target `match` recognises, answers it with oauth_done_page of its
// Accept-Language, then sends the matched value on `channel` and closes. Every other request
// gets 404. At the limit, or when stopped, it closes and the channel closes without a value.
// Fails only when the server cannot start.
std::variant<std::shared_ptr<ListenerControl>, std::string> serve_once(
    BoundSocket socket, std::optional<std::chrono::milliseconds> limit, RedirectMatch match,
    std::shared_ptr<Channel> channel);

// Whether two secrets (a `state`) are equal, in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// ---- redirect queries ------------------------------------------------------------------------

// The text after the first "?" of a request target (empty without one).
std::string_view query_of(std::string_view target);

// The raw value of the first "key=value" piece of `query` (split on "&"; pieces without "="
// skipped) whose key is exactly `key`.
std::optional<std::string_view> query_raw(std::string_view query, std::string_view key);

// query_raw, percent-decoded ("%XX" only, "+" kept); the raw value when the decoded bytes are
// not UTF-8.
std::optional<std::string> query_decoded(std::string_view query, std::string_view key);

}  // namespace tessel::auth
