// `tessel-cli serve`: the embedded page over loopback HTTP for browser tests, under the same
// policy as in the app, with a bridge endpoint that drives the same command table. Only a
// caller that knows the token printed at start can load the page or call a command.
#include "cli/adapters.h"
#include "cli/options.h"
#include "shell/bridge.h"
#include "shell/commands.h"
#include "shell/page.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

namespace tessel::cli {

namespace {

constexpr int kUsage = 2;
constexpr int kStartFailure = 1;

struct Server {
  CommandHost* host = nullptr;
  std::string token;
  std::string bootstrap;
  std::string csp;
  unsigned port = 0;
  std::string host_header;  // "127.0.0.1:PORT"
  std::string origin;       // "http://127.0.0.1:PORT"
};

// Per-request state of a bridge call whose body arrives in pieces.
struct Upload {
  std::string body;
  bool too_large = false;
};

MHD_Result send(MHD_Connection* conn, const page::Response& r) {
  MHD_Response* response =
      MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
  for (const auto& [name, value] : r.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result ok = MHD_queue_response(conn, static_cast<unsigned>(r.status), response);
  MHD_destroy_response(response);
  return ok;
}

page::Response plain(int status, const char* reason, std::string text) {
  page::Response r;
  r.status = status;
  r.reason = reason;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", "no-store"}};
  r.body = std::move(text);
  return r;
}

const char* header(MHD_Connection* conn, const char* name) {
  return MHD_lookup_connection_value(conn, MHD_HEADER_KIND, name);
}

page::Response bridge_answer(const Server& s, const std::string& body, bool too_large) {
  std::promise<std::string> answer;
  auto done = answer.get_future();
  if (too_large) {
    answer.set_value(bridge::envelope_text(Answer::fail(bridge::texts::kTooLarge)));
  } else {
    // The sender was checked by its token header; commands answer from any thread.
    bridge::handle(s.host->table(), body, std::nullopt, bridge::ShellOps{},
                   [&answer](Answer a) { answer.set_value(bridge::envelope_text(a)); });
  }
  page::Response r;
  r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = done.get();  // this connection's own thread waits; other connections go on
  return r;
}

MHD_Result on_request(void* cls, MHD_Connection* conn, const char* url, const char* method, const char*,
                      const char* upload_data, size_t* upload_size, void** con_cls) {
  const Server& s = *static_cast<const Server*>(cls);
  const std::string path = url ? url : "/";

  // Only requests addressed to this loopback origin (no other host name resolving here).
  const char* host = header(conn, MHD_HTTP_HEADER_HOST);
  if (host == nullptr || s.host_header != host) return send(conn, plain(403, "Forbidden", "forbidden host"));

  if (path == page::kBridgePath) {
    if (std::strcmp(method, MHD_HTTP_METHOD_POST) != 0)
      return send(conn, plain(405, "Method Not Allowed", "method not allowed"));
    if (*con_cls == nullptr) {
      // Checked before any of the body is read: the token, and the page's own origin when the
      // caller is a browser page.
      const char* token = header(conn, page::kTokenHeader);
      const char* origin = header(conn, "Origin");
      if (token == nullptr || !page::token_equal(token, s.token) || (origin != nullptr && s.origin != origin))
        return send(conn, plain(403, "Forbidden", "forbidden"));
      *con_cls = new Upload;
      return MHD_YES;
    }
    auto* upload = static_cast<Upload*>(*con_cls);
    if (*upload_size != 0) {
      if (upload->body.size() + *upload_size > bridge::kMaxMessageBytes) {
        upload->too_large = true;
      } else {
        upload->body.append(upload_data, *upload_size);
      }
      *upload_size = 0;
      return MHD_YES;
    }
    return send(conn, bridge_answer(s, upload->body, upload->too_large));
  }

  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
    return send(conn, plain(405, "Method Not Allowed", "method not allowed"));
  const bool entry = path == "/" || path == "/index.html";
  if (entry) {
    // The entry page carries the token in its bootstrap, so it goes only to who has it.
    const char* token = MHD_lookup_connection_value(conn, MHD_GET_ARGUMENT_KIND, "token");
    if (token == nullptr || !page::token_equal(token, s.token)) return send(conn, plain(403, "Forbidden", "forbidden"));
  }
  page::Response r = page::asset_response(path, s.csp, entry ? std::string_view(s.bootstrap) : std::string_view());
  if (entry) {
    for (auto& [name, value] : r.headers)
      if (name == "Cache-Control") value = "no-store";
  }
  return send(conn, r);
}

void on_completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<Upload*>(*con_cls);
  *con_cls = nullptr;
}

bool parse_port(const std::string& text, unsigned& port) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && p == text.data() + text.size() && port <= 65535;
}

// A listening TCP socket on 127.0.0.1 (`port` 0: any free port, written back); -1 on failure.
int listen_loopback(unsigned& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int serve_main(const Parsed& parsed) {
  auto it = parsed.extras.find("--port");
  unsigned port = 0;
  if (it == parsed.extras.end() || !parse_port(it->second, port) || !parsed.positional.empty()) {
    std::fprintf(stderr, "usage: tessel-cli serve [options] --port N   (0 picks a free port)\n");
    return kUsage;
  }

  // Stop signals are taken by sigwait below, so block them before any thread starts.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto* host = new CommandHost(parsed.config);  // lives until the process ends
  install_scripted_adapters(*host, parsed);  // the save dialog of browser tests
  Server s;
  s.host = host;
  s.token = page::new_token();
  s.bootstrap = page::bootstrap_script(host->config(), page::Transport::Http, s.token);
  // The page's own origin is where its bridge endpoint lives.
  s.csp = page::build_csp(host->config(), s.bootstrap, {"'self'"});

  // Bound here, before any server thread runs, so the port is known to every request.
  const int fd = listen_loopback(port);
  if (fd < 0) {
    std::fprintf(stderr, "tessel-cli: cannot listen on 127.0.0.1:%u\n", port);
    return kStartFailure;
  }
  s.port = port;
  s.host_header = "127.0.0.1:" + std::to_string(s.port);
  s.origin = "http://" + s.host_header;
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
      &on_request, &s, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
      MHD_OPTION_END);
  if (daemon == nullptr) {
    std::fprintf(stderr, "tessel-cli: cannot start the HTTP server\n");
    return kStartFailure;
  }

  const std::string url = s.origin + "/?token=" + s.token;
  std::printf("%s\n", json{{"url", url}, {"token", s.token}}.dump().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  // Commands that never answer keep their connections; the process does not wait for them.
  std::fflush(stdout);
  _exit(0);
}

}  // namespace tessel::cli
