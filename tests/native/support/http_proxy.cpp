/*
 * Accepts client connections through a LoopbackListener and carries each request to a loopback
 * port taken from its target. Each connection runs serve() on its own thread, which parses a head,
 * records it, and then either opens a two-way tunnel or forwards the request and copies the answer
 * back. Bytes read past one message stay in a buffer for the next step, so nothing the client
 * sends early is lost. The list of recorded requests is shared between threads under a mutex.
 * ProxyEnvironment separately swaps the process's proxy variables and restores them.
 */
#include "support/http_proxy.h"
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tessel::test {

namespace {

// The unsigned char parameter matters: tolower is undefined for negative values, which a plain
// char above 127 may have.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Appends what the peer sends next to `buf`; false when it has ended.
bool read_more(int fd, std::string& buf) {
  char chunk[16384];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// A vector rather than a map, so that order and repeated headers survive forwarding. header()
// returns the first match and expects a lower-case name.
struct Head {
  std::string first_line;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return {};
  }
};

// Takes one message head off the front of `buf`, reading more from `fd` as needed.
bool read_head(int fd, std::string& buf, Head& head) {
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(fd, buf)) return false;
  }
  const std::string text = buf.substr(0, end);
  // Whatever follows the blank line stays in buf: the start of a body, or the next message.
  buf.erase(0, end + 4);
  std::size_t pos = text.find("\r\n");
  head.first_line = text.substr(0, pos);
  head.headers.clear();
  // At each turn pos is the line break before the next header, and it becomes npos on the last
  // one. For "GET / HTTP/1.1\r\nHost: a" it starts at 14, the line is read from 16, and ("host",
  // "a") is stored.
  while (pos != std::string::npos) {
    const std::size_t start = pos + 2;
    pos = text.find("\r\n", start);
    const std::string line = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    head.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  return true;
}

// The port of "host:port", "[v6]:port" or an authority without one (`fallback`).
int port_of(const std::string& authority, int fallback) {
  // A colon counts only after the closing bracket: "[::1]:8080" gives 8080, while "[::1]" gives
  // the fallback. Text that is not a number gives -1, which serve() refuses to connect to.
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && bracket > colon)) return fallback;
  try {
    return std::stoi(authority.substr(colon + 1));
  } catch (...) {
    return -1;
  }
}

// Copies bytes both ways until either side ends.
void tunnel(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char chunk[16384];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors go to recv() too, which then reports the end. Skipping them would make
      // poll() return at once again and again.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      if (!send_all(fds[1 - i].fd, std::string(chunk, static_cast<std::size_t>(n)))) return;
    }
  }
}

// These headers concern one connection, or the proxy itself, so they are dropped in both
// directions. serve() writes its own connection header where one is needed.
bool hop_by_hop(const std::string& name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "proxy-authorization";
}

const char kBadGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
}  // namespace

HttpProxy::HttpProxy(std::function<void(const Seen&)> on_request) : on_request_(std::move(on_request)) {}

HttpProxy::~HttpProxy() { close(); }

std::vector<HttpProxy::Seen> HttpProxy::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void HttpProxy::record(Seen seen) {
  // Called before the lock is taken, so the callback may use seen() without deadlock. The current
  // request is not in that list yet.
  if (on_request_) on_request_(seen);
  std::lock_guard lock(mu_);
  seen_.push_back(std::move(seen));
}

void HttpProxy::serve(int client) {
  // Upstream sockets are listed with the client's, so close() ends a tunnel too.
  auto open_upstream = [this](int port) {
    const int fd = port > 0 ? connect_loopback(port) : -1;
    if (fd >= 0) listener_.track(fd);
    return fd;
  };
  // Every upstream socket opened here must be given back through this, which both closes it and
  // takes it off the listener's list. The client socket is released by the listener once serve()
  // returns.
  auto forget = [this](int fd) { listener_.release(fd); };

  std::string buf;  // bytes from the client not handled yet
  Head req;
  while (read_head(client, buf, req)) {
    const auto sp1 = req.first_line.find(' ');
    const auto sp2 = req.first_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) break;
    const std::string method = req.first_line.substr(0, sp1);
    const std::string target = req.first_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Recorded before any connection is tried, so requests that end in a 502 are listed as well.
    record({method, target, req.header("user-agent"), req.header("proxy-authorization")});

    if (method == "CONNECT") {
      const int up = open_upstream(port_of(target, -1));
      if (up < 0) {
        send_all(client, kBadGateway);
        // The 502 carries a zero length, so the client knows where it ends and can send another
        // request on this connection.
        continue;
      }
      // The client may have sent tunnel bytes along with the CONNECT head. They must reach the
      // upstream before anything the tunnel reads.
      if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && (buf.empty() || send_all(up, buf)))
        tunnel(client, up);
      forget(up);
      break;
    }

    // An absolute URI: scheme://authority/path.
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string::npos) {
      send_all(client, kBadGateway);
      break;
    }
    const auto path_start = target.find('/', scheme_end + 3);
    const std::string authority = target.substr(scheme_end + 3, path_start - scheme_end - 3);
    const std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
    std::size_t length = 0;
    if (const std::string cl = req.header("content-length"); !cl.empty()) length = std::stoul(cl);
    while (buf.size() < length) {
      if (!read_more(client, buf)) break;
    }
    // Only the declared length is taken as body; further bytes belong to the client's next
    // request.
    const std::string body = buf.substr(0, std::min(length, buf.size()));
    buf.erase(0, body.size());

    const int up = open_upstream(port_of(authority, 80));
    if (up < 0) {
      if (!send_all(client, kBadGateway)) break;
      continue;
    }
    const bool upgrade = !req.header("upgrade").empty();
    std::string out = method + " " + path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : req.headers) {
      if (!hop_by_hop(name)) out += name + ": " + value + "\r\n";
    }
    // Asking the upstream to close makes the end of its stream the end of the answer, which is
    // what stops the copy loop below. An upgrade has to keep the connection, and its upgrade
    // header passes through the filter.
    out += upgrade ? "connection: Upgrade\r\n\r\n" : "connection: close\r\n\r\n";
    out += body;
    if (!send_all(up, out)) {
      forget(up);
      send_all(client, kBadGateway);
      break;
    }
    if (upgrade) {  // a WebSocket: once the request is through, bytes go both ways as they are
      if (buf.empty() || send_all(up, buf)) tunnel(client, up);
      forget(up);
      break;
    }

    // The answer: its head without the upstream's connection headers (the client's connection
    // stays open when the answer marks its own end), then its body as it arrives.
    std::string answer;
    Head res;
    if (!read_head(up, answer, res)) {
      forget(up);
      send_all(client, kBadGateway);
      break;
    }
    std::string head = res.first_line + "\r\n";
    for (const auto& [name, value] : res.headers) {
      if (!hop_by_hop(name)) head += name + ": " + value + "\r\n";
    }
    // The client can find the end of an answer that has a length or is chunked. For any other,
    // closing the connection is the only end mark, so the client is told so and the loop is left.
    const bool framed = !res.header("content-length").empty() ||
                        lower(res.header("transfer-encoding")).find("chunked") != std::string::npos;
    head += framed ? "\r\n" : "connection: close\r\n\r\n";
    // answer now holds the body bytes that arrived together with the head, so they go before
    // anything read later.
    bool ok = send_all(client, head) && send_all(client, answer);
    while (ok) {
      std::string more;
      if (!read_more(up, more)) break;
      ok = send_all(client, more);
    }
    forget(up);
    if (!ok || !framed) break;
  }
}

// Only variables that were set are saved, so one that was unset is told apart from one that was
// empty.
ProxyEnvironment::ProxyEnvironment(const std::map<std::string, std::string>& vars) {
  for (const char* name : kProxyVariables) {
    if (const char* v = std::getenv(name)) saved_[name] = v;
    ::unsetenv(name);
  }
  for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
}

ProxyEnvironment::~ProxyEnvironment() {
  // Clears first, so that variables unset before do not keep a value from vars.
  for (const char* name : kProxyVariables) ::unsetenv(name);
  for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace tessel::test
