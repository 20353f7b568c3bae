/*
 * Provides loopback sockets, a threaded listener and a one-request-per-connection HTTP server
 * built on it. The listener's accept thread starts a worker per connection, and the worker runs
 * the serve function and then releases the socket. HttpServer's serve function reads a request,
 * stores it, wakes waiting tests, asks the handler for a reply and sends the raw bytes or hangs
 * until closing. Shutting down goes in steps: close() marks the listener closed and shuts the
 * sockets, which unblocks the threads, and the listener's destructor then joins them.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tessel::test {

// Builds the whole reply as text, with the caller's headers first and in order. A Content-Length
// given by the caller is kept as it is, even when it differs from the body, so a test can announce
// more than it sends.
HttpReply HttpReply::make(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers,
                          std::string reason) {
  if (reason.empty()) {
    switch (status) {
      case 200: reason = "OK"; break;
      case 201: reason = "Created"; break;
      case 204: reason = "No Content"; break;
      case 206: reason = "Partial Content"; break;
      case 302: reason = "Found"; break;
      case 400: reason = "Bad Request"; break;
      case 401: reason = "Unauthorized"; break;
      case 403: reason = "Forbidden"; break;
      case 404: reason = "Not Found"; break;
      case 500: reason = "Internal Server Error"; break;
      case 502: reason = "Bad Gateway"; break;
      default: reason = "Whatever"; break;
    }
  }
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    raw += k + ": " + v + "\r\n";
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "content-length") has_length = true;
  }
  // Responses 204 and 304 have no body, so no length is added. A 200 with the body "hi" gets
  // "Content-Length: 2".
  if (!has_length && status != 204 && status != 304) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "Connection: close\r\n\r\n";
  raw += body;
  return HttpReply{std::move(raw), false};
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

LoopbackListener::LoopbackListener(Serve serve) : serve_(std::move(serve)) {
  // Listening starts before the thread does, so port_ is settled and clients can connect as soon
  // as the constructor returns.
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() {
  close();
  // The acceptor is joined first, so no worker can be added afterwards. The workers are then
  // joined without mu_, because each one takes it in release() and would deadlock.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void LoopbackListener::close() {
  // Only the first call does the work. Shutting the listening socket wakes the blocked accept4().
  if (closed_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  std::lock_guard lock(mu_);
  // Sockets are shut but not closed here. Their workers still use the descriptors, and closing one
  // would let its number be reused under them.
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

void LoopbackListener::track(int fd) {
  std::lock_guard lock(mu_);
  // close() sets the flag before it takes mu_. A socket is therefore either in the list when
  // close() walks it, or is shut here.
  if (closed_) ::shutdown(fd, SHUT_RDWR);
  open_fds_.push_back(fd);
}

void LoopbackListener::release(int fd) {
  // The descriptor leaves the list and is closed under one lock, so close() cannot shut a number
  // that has since been given to another socket.
  std::lock_guard lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void LoopbackListener::accept_loop() {
  while (!closed_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A failed accept ends the loop only when closing; other errors are retried.
      if (closed_) break;
      continue;
    }
    std::lock_guard lock(mu_);
    // Checked again under the lock, since close() may have walked the list after accept4()
    // returned. Without this the new connection would stay open and its worker could block the
    // destructor's join.
    if (closed_) {
      ::close(fd);
      break;
    }
    ++connections_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      serve_(fd);
      release(fd);
    });
  }
  ::close(listen_fd_);
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process. Partial sends are continued from off.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

// Needed before the members are destroyed: the listener's destructor joins its workers, and one
// serving a hung reply wakes only through cv_.
HttpServer::~HttpServer() { close(); }

void HttpServer::close() {
  // The flag must be set before the notification. Taking mu_ ensures a hung worker has either not
  // tested the flag yet or is already waiting, so it cannot miss the wake-up.
  listener_.close();
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool HttpServer::wait_for_requests(std::size_t n, int timeout_ms) const {
  std::unique_lock lock(mu_);
  // Returns at once when enough requests are already stored, and false if the time runs out first.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

namespace {

// False when the connection ends before the head and the declared body are complete; such a
// request is not recorded.
bool read_request(int fd, HttpRequest& req) {
  std::string buf;
  char chunk[8192];
  std::size_t header_end = std::string::npos;
  while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  const std::string head = buf.substr(0, header_end);
  std::string rest = buf.substr(header_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A repeated header keeps its last value.
      req.headers[name] = value;
    }
    pos = end + 2;
  }
  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
  while (rest.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    rest.append(chunk, static_cast<std::size_t>(n));
  }
  // Bytes past the declared length are dropped, as the connection carries one request.
  req.body = rest.substr(0, length);
  return true;
}

}  // namespace

void HttpServer::serve(int fd) {
  HttpRequest req;
  if (read_request(fd, req)) {
    {
      std::lock_guard lock(mu_);
      // Stored before the handler runs, so tests can wait for requests that are left hanging. The
      // handler itself runs without mu_ and may call requests().
      requests_.push_back(req);
      cv_.notify_all();
    }
    HttpReply reply = handler_(req);
    if (reply.hang) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return listener_.closed(); });
    } else {
      send_all(fd, reply.raw);
    }
  }
}

// Binds with port 0 to have the kernel pick a free port, reads the number back and closes the
// socket without ever listening on it.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tessel::test
