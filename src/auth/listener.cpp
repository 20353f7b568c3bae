/*
 * Runs a loopback HTTP server that takes one matching redirect, answers it with a page and hands
 * its value to a Channel. bind_loopback opens the socket; serve_once starts libmicrohttpd on it,
 * plus a detached thread that waits for a redirect, a stop or the time limit. The request
 * callbacks and that thread share one Serve, whose flags move from taken to answered to finished
 * under its mutex. The channel is settled before the server is shut down, and stop and cancel
 * return only after the shutdown. The query helpers at the end pick values out of a request
 * target.
 */
#include "auth/listener.h"

#include "core/text.h"

#include "auth/done_page.h"
#include "auth/texts.h"
#include "links/url.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tessel::auth {

// ---- channel ---------------------------------------------------------------------------------

void Channel::send(std::string value) {
  {
    std::lock_guard lock(mu_);
    // The first send or close settles the channel; later calls change nothing.
    if (done_) return;
    done_ = true;
    value_ = std::move(value);
  }
  cv_.notify_all();
}

void Channel::close() {
  {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
  }
  cv_.notify_all();
}

Channel::Got Channel::wait(std::chrono::milliseconds limit, std::string& value) {
  std::unique_lock lock(mu_);
  // The predicate covers a channel settled before the wait began as well as spurious wake-ups.
  // `value` is written only for Got::Value, and it is a copy, so another wait gets it again.
  if (!cv_.wait_for(lock, limit, [this] { return done_; })) return Got::TimedOut;
  if (!value_) return Got::Closed;
  value = *value_;
  return Got::Value;
}

// ---- socket ----------------------------------------------------------------------------------

std::variant<BoundSocket, std::string> bind_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below. Listening starts
  // here already, so a browser that connects before the server runs is queued rather than refused.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::string(std::strerror(err));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return std::string(std::strerror(err));
  }
  if (bound.ss_family != AF_INET) {
    ::close(fd);
    return std::string(text::kLoopbackAddress);
  }
  // The open descriptor passes to the caller; serve_once closes it when given the socket.
  return BoundSocket{fd, ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)};
}

// ---- server ----------------------------------------------------------------------------------

namespace {

// How long an answered request may take to reach the browser before the listener closes.
constexpr auto kAnswerGrace = std::chrono::seconds(10);
// Idle connections (a browser's speculative ones) are dropped after this many seconds.
constexpr unsigned kIdleSeconds = 60;

// Shared by the waiting thread, the connection threads and the holder of the control. The flags
// and `value` are guarded by `mu`; `match` is set before the server starts and is then only
// called.
struct Serve : ListenerControl {
  RedirectMatch match;
  std::mutex mu;
  std::condition_variable cv;
  bool taken = false;     // the redirect was recognised
  bool answered = false;  // its answer is queued and its value known
  bool finished = false;  // its connection is done
  bool stopped = false;
  bool cancelled = false;  // the attempt was cancelled: a redirect now gets the cancelled page
  bool closed = false;     // the server is stopped: port closed, its threads gone
  std::string value;

  void stop() override { end(false); }
  void cancel() override { end(true); }

  void end(bool cancel) {
    std::unique_lock lock(mu);
    stopped = true;
    if (cancel) cancelled = true;
    cv.notify_all();
    // Blocks until the waiting thread has shut the server down. Calling this from a request
    // callback, `match` included, would deadlock, because the shutdown waits for that callback's
    // thread.
    cv.wait(lock, [this] { return closed; });
  }

  void close_server(MHD_Daemon* daemon) {
    // `mu` must not be held here: stopping the daemon waits for its connection threads, and
    // on_completed takes the mutex on them.
    MHD_stop_daemon(daemon);
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
};

// One per request: the target exactly as the browser sent it.
struct RequestState {
  std::string target;
  // Set only on the request that won the redirect, so that the end of a 404 connection does not
  // count as finished.
  bool chosen = false;
};

// Runs before the library splits the query off the target. The returned pointer becomes the
// request's `*req_cls` and is owned by it until on_completed deletes it.
void* on_uri(void*, const char* uri, MHD_Connection*) { return new RequestState{uri != nullptr ? uri : ""}; }

void on_completed(void* cls, MHD_Connection*, void** req_cls, MHD_RequestTerminationCode) {
  auto* serve = static_cast<Serve*>(cls);
  auto* rs = static_cast<RequestState*>(*req_cls);
  *req_cls = nullptr;
  if (rs == nullptr) return;
  if (rs->chosen) {
    {
      std::lock_guard lock(serve->mu);
      serve->finished = true;
    }
    serve->cv.notify_all();
  }
  delete rs;
}

// Queues `body` as the answer with `status`; false when it could not be queued.
bool answer(MHD_Connection* conn, unsigned status, const std::string& body, const char* content_type) {
  // The body is often a temporary of the caller and is sent after this function returns, hence the
  // copy.
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return false;
  MHD_add_response_header(response, "Content-Type", content_type);
  MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued = MHD_queue_response(conn, status, response);
  // Drops only this function's reference; a queued response is kept alive by the connection.
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

constexpr const char kHtml[] = "text/html; charset=utf-8";

MHD_Result on_request(void* cls, MHD_Connection* conn, const char*, const char* method, const char*, const char*,
                      size_t* upload_size, void** req_cls) {
  auto* serve = static_cast<Serve*>(cls);
  auto* rs = static_cast<RequestState*>(*req_cls);
  if (rs == nullptr) return MHD_NO;
  // Setting the size to 0 tells the library that the chunk was consumed.
  if (*upload_size != 0) {  // body bytes: not read
    *upload_size = 0;
    return MHD_YES;
  }
  // The library may call the handler again for the same request; the page must not be queued
  // twice.
  if (rs->chosen) return MHD_YES;
  std::optional<std::string> value;
  // Called without the lock and on the connection's own thread, so `match` must cope with
  // simultaneous calls.
  if (method != nullptr && std::string_view(method) == "GET") value = serve->match(rs->target);
  if (!value) return answer(conn, MHD_HTTP_NOT_FOUND, "Not Found", "text/plain; charset=utf-8") ? MHD_YES : MHD_NO;
  const char* lang = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "accept-language");
  const std::string_view language = lang != nullptr ? lang : "";
  {
    std::lock_guard lock(serve->mu);
    // Tested before `stopped`, which a cancel sets too; in the other order the browser would see a
    // dropped connection instead of the page.
    if (serve->cancelled) {
      // The attempt is over: the browser learns so, and the value goes nowhere.
      return answer(conn, MHD_HTTP_OK, oauth_cancelled_page(language), kHtml) ? MHD_YES : MHD_NO;
    }
    if (serve->taken || serve->stopped) return MHD_NO;  // one redirect only
    // Claimed under the lock, so of two matching redirects arriving together one gets through and
    // the other is dropped.
    serve->taken = true;
  }
  rs->chosen = true;
  const bool queued = answer(conn, MHD_HTTP_OK, oauth_done_page(language), kHtml);
  {
    std::lock_guard lock(serve->mu);
    // Stored only after the queueing attempt, so `answered` tells the waiting thread that both
    // steps are over.
    serve->value = std::move(*value);
    serve->answered = true;
    if (!queued) serve->finished = true;  // a failed answer is not waited for
  }
  serve->cv.notify_all();
  return queued ? MHD_YES : MHD_NO;
}

}  // namespace

std::variant<std::shared_ptr<ListenerControl>, std::string> serve_once(
    BoundSocket socket, std::optional<std::chrono::milliseconds> limit, RedirectMatch match,
    std::shared_ptr<Channel> channel) {
  auto serve = std::make_shared<Serve>();
  serve->match = std::move(match);
  // The server gets a copy of the socket, so the socket is closed exactly once here whether
  // or not the server starts.
  const int server_fd = ::fcntl(socket.fd, F_DUPFD_CLOEXEC, 0);
  ::close(socket.fd);
  if (server_fd < 0) return std::string(std::strerror(errno));
  // A thread per connection keeps an idle browser connection from holding up the redirect. The
  // callbacks get a raw pointer to Serve; the waiting thread's shared_ptr keeps it alive until the
  // daemon has stopped. Port 0 is not used, since a listening socket is supplied.
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
      &on_request, serve.get(), MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(server_fd),
      MHD_OPTION_URI_LOG_CALLBACK, &on_uri, serve.get(), MHD_OPTION_NOTIFY_COMPLETED, &on_completed, serve.get(),
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_END);
  if (daemon == nullptr) return std::string(text::kListenerStart);
  // A fixed point in time, so wake-ups do not extend the wait. Without a limit only a redirect or
  // a stop ends it.
  const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  std::thread([serve, daemon, deadline, channel = std::move(channel)] {
    std::unique_lock lock(serve->mu);
    const auto ready = [&] { return serve->taken || serve->stopped; };
    if (deadline) serve->cv.wait_until(lock, *deadline, ready);
    else serve->cv.wait(lock, ready);
    if (!serve->taken) {
      // Set before the lock is released, so a redirect that comes in during the shutdown is
      // refused.
      serve->stopped = true;
      lock.unlock();
      channel->close();
      serve->close_server(daemon);
      return;
    }
    // Once a redirect is taken the deadline no longer counts.
    serve->cv.wait(lock, [&] { return serve->answered; });
    // The answer gets a moment to reach the browser, unless the command has given up.
    serve->cv.wait_for(lock, kAnswerGrace, [&] { return serve->finished || serve->stopped; });
    std::string value = serve->value;
    // A plain stop only cuts the grace period short and the value is still delivered; a cancel
    // closes the channel without it.
    const bool cancelled = serve->cancelled;
    lock.unlock();
    if (cancelled) channel->close();
    else channel->send(std::move(value));
    serve->close_server(daemon);
  }).detach();
  return std::static_pointer_cast<ListenerControl>(serve);
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the full length instead of returning at the first one, so the
  // time taken does not show where the texts part. Only a length mismatch returns early.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

// ---- queries ---------------------------------------------------------------------------------

std::string_view query_of(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

std::optional<std::string_view> query_raw(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  // For "a=1&b=2" and key "b" the pieces are 0-3 and 4-7, giving "2". The first match wins, a
  // piece without "=" is skipped and "b=" gives an empty value. The result is a view into `query`
  // and must not outlive it.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) return piece.substr(eq + 1);
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> query_decoded(std::string_view query, std::string_view key) {
  const auto raw = query_raw(query, key);
  if (!raw) return std::nullopt;
  std::string decoded = url::percent_decode(*raw);
  // Bytes that do not form UTF-8 are not passed on; the caller gets the value still
  // percent-encoded.
  if (!tessel::strings::is_utf8(decoded)) return std::string(*raw);
  return decoded;
}

}  // namespace tessel::auth
