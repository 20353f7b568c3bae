#pragma once

// An HTTP/1.1 server on 127.0.0.1 (libmicrohttpd) that keeps its connections open between
// requests and counts the connections it accepted, so a test can tell whether a client reuses
// them.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>

struct MHD_Daemon;

namespace tessel::test {

class KeepAliveServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };
  // Answers every request from its path and its query arguments (decoded).
  using Handler = std::function<Reply(const std::string& path, const std::map<std::string, std::string>& query)>;

  explicit KeepAliveServer(Handler handler);
  ~KeepAliveServer();
  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  Handler handler_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::atomic<int> connections_{0};

  friend struct KeepAliveServerCallbacks;
};

}  // namespace tessel::test
