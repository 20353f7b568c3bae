#pragma once

// The one-shot loopback listener of a browser sign-in: an HTTP server on 127.0.0.1 that
// answers the first complete request it receives with the completion page, hands a value
// taken from that request's target to the waiting command, and closes. Connections are read
// concurrently (one thread each), so a browser's idle speculative connection never holds up
// the redirect arriving on another one.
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

// Ends a listener: one that has not yet taken a request ends like at its time limit, one that
// has answers no longer waits for its answer to be read. Returns once the server is stopped
// (its port closed, its threads ended); at once when it has ended already.
class ListenerControl {
 public:
  virtual ~ListenerControl() = default;
  virtual void stop() = 0;
};

// Serves `socket` on a thread of its own: waits for the first complete request (at most
// `limit`, or without limit), answers it with oauth_done_page of its Accept-Language, then
// sends `value_of(request target)` on `channel` and closes. At the limit, or when stopped, it
// closes and the channel closes without a value. Fails only when the server cannot start.
std::variant<std::shared_ptr<ListenerControl>, std::string> serve_once(
    BoundSocket socket, std::optional<std::chrono::milliseconds> limit,
    std::function<std::string(std::string_view target)> value_of, std::shared_ptr<Channel> channel);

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
