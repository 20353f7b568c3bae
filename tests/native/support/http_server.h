#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, each on its own
// thread, answered by a handler. It can also misbehave on purpose (never answer, cut a body
// short, send raw bytes) so clients can be tested against real sockets.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessel::test {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpReply {
  std::string raw;    // bytes written as they are, then the connection closes
  bool hang = false;  // accept and never answer (until the server closes)

  static HttpReply make(int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::string reason = "");
  static HttpReply json(int status, const std::string& body) {
    return make(status, body, {{"Content-Type", "application/json"}});
  }
  static HttpReply never() { return HttpReply{"", true}; }
  static HttpReply bytes(std::string raw) { return HttpReply{std::move(raw), false}; }
};

// Accepts connections on 127.0.0.1 at a free port and serves each on its own thread with `serve`,
// which owns the socket while it runs; the socket is shut and closed once `serve` returns.
// Declare it after everything `serve` uses, so that it is destroyed (and its threads joined)
// first.
class LoopbackListener {
 public:
  using Serve = std::function<void(int fd)>;

  explicit LoopbackListener(Serve serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_; }
  bool closed() const { return closed_; }

  // Another socket that close() ends (a proxy's upstream); shut at once when already closed.
  void track(int fd);
  // Shuts and closes a socket and stops tracking it.
  void release(int fd);
  // Stops accepting and shuts every open connection, so that blocked reads return.
  void close();

 private:
  void accept_loop();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return listener_.port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

  std::vector<HttpRequest> requests() const;
  // Waits until at least n requests have arrived (or the timeout passes).
  bool wait_for_requests(std::size_t n, int timeout_ms = 5000) const;

  // Stops accepting and closes every open connection, ending hung exchanges.
  void close();

 private:
  void serve(int fd);

  Handler handler_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<HttpRequest> requests_;
  LoopbackListener listener_{[this](int fd) { serve(fd); }};
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

// A listening socket on 127.0.0.1 at a free port (written to `port`); throws when there is none.
int listen_loopback(int& port);

// A connection to 127.0.0.1:port, or -1 when it cannot be made.
int connect_loopback(int port);

// Sends all of `data`; false when the peer is gone.
bool send_all(int fd, const std::string& data);

}  // namespace tessel::test
