#pragma once

// A forwarding HTTP proxy on 127.0.0.1 for tests. It takes absolute-URI requests (several on one
// kept-alive client connection; an Upgrade request becomes a tunnel once forwarded) and CONNECT
// tunnels, and sends every one of them to 127.0.0.1 on the target's port, whatever the target's
// host: a name that resolves nowhere reaches a loopback server only through the proxy. It
// records every request it was asked to carry.
#include "support/http_server.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessel::test {

class HttpProxy {
 public:
  struct Seen {
    std::string method;               // "GET", "CONNECT", …
    std::string target;               // as asked: "http://host:port/path" or "host:port"
    std::string user_agent;           // empty when none was sent
    std::string proxy_authorization;  // empty when none was sent
  };

  // `on_request` (optional) is called on the connection's thread for every request, as it is
  // recorded.
  explicit HttpProxy(std::function<void(const Seen&)> on_request = {});
  ~HttpProxy();
  HttpProxy(const HttpProxy&) = delete;
  HttpProxy& operator=(const HttpProxy&) = delete;

  int port() const { return listener_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  std::vector<Seen> seen() const;
  // Client connections accepted so far.
  int connections() const { return listener_.connections(); }

  // Stops accepting and ends every open connection and tunnel.
  void close() { listener_.close(); }

 private:
  void serve(int fd);
  void record(Seen seen);

  std::function<void(const Seen&)> on_request_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  LoopbackListener listener_{[this](int fd) { serve(fd); }};
};

// Every variable libcurl or the proxy rules read.
inline constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// The proxy variables of this process while it lives: exactly `vars`, the others unset; the old
// values come back at the end.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& vars);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};

}  // namespace tessel::test
