#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// First header with this name, compared case-insensitively.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Sent as "Authorization: Bearer <token>"; kept out of every log.
  std::optional<std::string> bearer;
  // No limit when empty: the request waits as long as the peer takes.
  std::optional<std::chrono::milliseconds> timeout;
  bool follow_redirects = true;
  // Polled while the request runs; when it turns true the request ends as not sent.
  const std::atomic<bool>* cancel = nullptr;
  // When set, the body goes here in pieces instead of into Response::body; returning false
  // stops the transfer (reported as a body failure).
  std::function<bool(std::string_view)> body_sink;
  // When set, connections are kept and reused between the requests that name the same pool.
  class ConnectionPool* pool = nullptr;
};

struct Response {
  long status = 0;
  std::string reason;  // the phrase the peer sent on its status line (may be empty)
  Headers headers;     // of the final response, in the order received, names as sent
  std::string body;
  std::string url;     // the URL that answered (after redirects)

  // First header with this name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

enum class Failure {
  Builder,   // the request could not be built (bad URL)
  Send,      // not sent, or no answer (name resolution, connection, TLS, time limit)
  Redirect,  // too many redirects or a bad redirect
  Body,      // status and headers arrived, the body could not be read
};

struct Error {
  Failure kind;
  std::string url;  // the request URL as the URL library writes it
  // For a Body failure: the status of the answer whose body could not be read; else 0.
  long status = 0;
  // The client's one-line description ("error sending request for url (…)" …).
  std::string text() const;
};

using Result = std::variant<Response, Error>;

// Sends one request with a client of its own (no shared connection pool, no cookies), TLS
// with the system's roots, redirects followed up to 10, through the proxy that
// proxy::route_for (platform/proxy.h) chooses for the URL: the environment's, else the
// desktop's.
Result send(const Request& request);

// Connections shared by a group of requests (for example all media requests of a process).
// Requests without a pool use a client of their own.
//
// libcurl does not support one connection cache used by several threads at once, so a pool
// does not share its connections between threads: its requests, from whatever thread they are
// sent, are run by one thread of the pool's own that drives them together through a libcurl
// multi handle (whose connection cache they share). The sending thread waits for its answer
// as with a request of its own; several may be in flight at once. The thread starts with the
// first request and ends with the pool, which must outlive the requests sent through it.
//
// At most `per_host` connections to one host are open at a time (as a browser does): more
// requests at once wait for one of them to be free, so a burst of requests reuses a few
// connections instead of opening one each. A waiting request still ends on its cancel flag
// and its time limit, which counts from when it was sent.
class ConnectionPool {
 public:
  static constexpr long kDefaultPerHost = 6;

  explicit ConnectionPool(long per_host = kDefaultPerHost);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

 private:
  friend Result send(const Request& request);
  // Runs one prepared libcurl easy handle on the pool's thread and waits for it; the CURLcode.
  int perform(void* easy, const Request& request);
  struct Driver;
  Driver* driver_;
};

// ---- texts and encoders ----------------------------------------------------------------

// The standard reason phrase of a status code, or empty when it has none.
std::string_view standard_reason(long code);
// The peer's phrase when it sent one, else the standard one, else "<unknown status code>".
std::string reason_text(long code, std::string_view sent);
// "HTTP status client error (404 Not Found) for url (URL)" for 400–499, "… server error …"
// for 500–599; empty for any other code.
std::string status_error_text(const Response& response, std::string_view request_url);

// Percent-encodes every byte but ASCII letters, digits and "-._~" ("%2F", upper-case hex).
std::string encode_component(std::string_view value);
// Form encoding of a query value: letters, digits and "*-._" kept, space as "+".
std::string form_encode(std::string_view value);
// The URL as the URL library serializes it (lower-case scheme and host, "/" for an empty
// path); the input unchanged when it does not parse.
std::string normalize_url(std::string_view url);

}  // namespace tessel::http
