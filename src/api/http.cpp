#include "api/http.h"
#include "core/text.h"
#include "platform/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tessel::http {

namespace {

// libcurl asks for its global set-up before any other thread of the program runs, so it is
// done while the program starts (static initialisation, on the main thread).
[[maybe_unused]] const CURLcode kCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT);

// curl_easy_init checks libcurl's global state under a spin lock of C11 atomics, which thread
// checkers (Helgrind) cannot follow; handles are made under this mutex, so that ordering is
// one they see. Uncontended but for a moment per request.
CURL* new_easy_handle() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  return curl_easy_init();
}

struct Transfer {
  Response response;
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool headers_done = false;  // a final (non-1xx) header block has ended
  const std::atomic<bool>* cancel = nullptr;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim answer or the next hop of a redirect.
    t->response.headers.clear();
    t->response.reason.clear();
    t->headers_done = false;
    const auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      const auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->response.reason = strings::trim(line.substr(sp2 + 1));
    }
  } else if (line == "\r\n" || line == "\n") {
    t->headers_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), strings::trim(line.substr(colon + 1)));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink != nullptr && *t->sink) {
    return (*t->sink)(std::string_view(data, size * n)) ? size * n : 0;
  }
  t->response.body.append(data, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel != nullptr && t->cancel->load()) ? 1 : 0;
}

// A header name or value may hold tabs and visible bytes only: a line break would add a header,
// and a NUL would silently cut the value (a token sent shorter than given).
bool valid_header_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

namespace {

// Locks of the TLS session cache that a pool's transfers share (libcurl supports sharing
// that one between threads; the pool's thread and the threads that clean up their handles).
struct ShareLocks {
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) { static_cast<ShareLocks*>(user)->locks[data].unlock(); }

}  // namespace

// One thread and one multi handle: every transfer of the pool runs on that thread, so the
// multi handle's connection cache is only ever used by it.
struct ConnectionPool::Driver {
  using Clock = std::chrono::steady_clock;

  struct Job {
    CURL* easy;
    // libcurl neither polls the progress callback nor counts the time limit of a transfer that
    // waits for a free connection, so the driver checks both itself.
    const std::atomic<bool>* cancel = nullptr;
    std::optional<Clock::time_point> deadline;
    CURLcode result = CURLE_OK;
    bool done = false;
  };

  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  ShareLocks locks;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job*> queued;  // waiting to be added to the multi handle
  bool stopping = false;
  std::thread thread;

  void finish(Job* job, CURLcode code) {
    std::lock_guard lock(mu);
    job->result = code;
    job->done = true;
    cv.notify_all();
  }

  // Ends the transfers whose cancel flag is set or whose time limit has passed; answers how
  // long the nearest remaining time limit is away (at most `longest`).
  std::chrono::milliseconds end_expired(std::map<CURL*, Job*>& running, std::chrono::milliseconds longest) {
    const auto now = Clock::now();
    auto wait = longest;
    for (auto it = running.begin(); it != running.end();) {
      Job* job = it->second;
      CURLcode code = CURLE_OK;
      if (job->cancel != nullptr && job->cancel->load()) code = CURLE_ABORTED_BY_CALLBACK;
      else if (job->deadline && now >= *job->deadline) code = CURLE_OPERATION_TIMEDOUT;
      if (code == CURLE_OK) {
        if (job->deadline)
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*job->deadline - now));
        ++it;
        continue;
      }
      curl_multi_remove_handle(multi, it->first);
      it = running.erase(it);
      finish(job, code);
    }
    return wait;
  }

  void run() {
    std::map<CURL*, Job*> running;
    for (;;) {
      std::deque<Job*> added;
      {
        std::unique_lock lock(mu);
        // With nothing in flight the thread sleeps until a request arrives.
        if (running.empty()) cv.wait(lock, [this] { return !queued.empty() || stopping; });
        added.swap(queued);
        if (stopping && added.empty() && running.empty()) return;
      }
      for (Job* job : added) {
        if (curl_multi_add_handle(multi, job->easy) != CURLM_OK) {
          finish(job, CURLE_FAILED_INIT);
          continue;
        }
        running[job->easy] = job;
      }
      int still = 0;
      curl_multi_perform(multi, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, easy);
        auto it = running.find(easy);
        if (it == running.end()) continue;
        Job* job = it->second;
        running.erase(it);
        finish(job, code);
      }
      // Sleeps until a socket is ready, libcurl's next timer, a new request (woken up), the
      // nearest time limit or a second at most (cancel flags are polled).
      const auto wait = end_expired(running, std::chrono::milliseconds(1000));
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 0)), nullptr);
    }
  }
};

ConnectionPool::ConnectionPool(long per_host) : driver_(new Driver) {
  driver_->multi = curl_multi_init();
  curl_multi_setopt(driver_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, std::max(per_host, 1L));
  // Keeps the idle connections of a few hosts, however few requests are in flight when one
  // ends (libcurl's default keeps four per transfer then running and closes the rest).
  curl_multi_setopt(driver_->multi, CURLMOPT_MAXCONNECTS, 4 * std::max(per_host, 1L));
  CURLSH* sh = curl_share_init();
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, &driver_->locks);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  driver_->share = sh;
}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard lock(driver_->mu);
    driver_->stopping = true;
    driver_->cv.notify_all();
  }
  if (driver_->thread.joinable()) {
    curl_multi_wakeup(driver_->multi);
    driver_->thread.join();
  }
  curl_multi_cleanup(driver_->multi);
  curl_share_cleanup(driver_->share);
  delete driver_;
}

int ConnectionPool::perform(void* easy, const Request& request) {
  Driver& d = *driver_;
  CURL* c = static_cast<CURL*>(easy);
  curl_easy_setopt(c, CURLOPT_SHARE, d.share);
  Driver::Job job{c, request.cancel};
  if (request.timeout) job.deadline = Driver::Clock::now() + *request.timeout;
  {
    std::unique_lock lock(d.mu);
    if (d.multi == nullptr || d.stopping) return CURLE_FAILED_INIT;
    if (!d.thread.joinable()) d.thread = std::thread([&d] { d.run(); });
    d.queued.push_back(&job);
    d.cv.notify_all();
  }
  curl_multi_wakeup(d.multi);
  std::unique_lock lock(d.mu);
  d.cv.wait(lock, [&job] { return job.done; });
  return job.result;
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (strings::iequals_ascii(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

std::string Error::text() const {
  switch (kind) {
    case Failure::Builder: return "builder error";
    case Failure::Send: return "error sending request for url (" + url + ")";
    case Failure::Redirect: return "error following redirect for url (" + url + ")";
    case Failure::Body: return "error decoding response body";
  }
  return "builder error";
}

namespace {

// Parses and serializes the URL the way the URL library writes it; nothing when it does not parse.
std::optional<std::string> serialize_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  const std::string in(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, in.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    const std::string lower = strings::ascii_lower(host);
    curl_free(host);
    curl_url_set(u.get(), CURLUPART_HOST, lower.c_str(), 0);
  }
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::string normalize_url(std::string_view url) {
  auto s = serialize_url(url);
  return s ? *s : std::string(url);
}

Result send(const Request& request) {
  const auto parsed = serialize_url(request.url);
  if (!parsed) return Error{Failure::Builder, request.url};
  const std::string& url = *parsed;
  std::unique_ptr<CURL, CurlDeleter> curl(new_easy_handle());
  if (!curl) return Error{Failure::Builder, url};
  CURL* c = curl.get();

  Transfer t;
  t.cancel = request.cancel;
  t.sink = &request.body_sink;
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& [k, v] : request.headers) {
    if (k.empty() || k.find(':') != std::string::npos || !valid_header_text(k) || !valid_header_text(v))
      return Error{Failure::Builder, url};
    add_header(k + ": " + v);
  }
  if (request.bearer) {
    if (!valid_header_text(*request.bearer)) return Error{Failure::Builder, url};
    add_header("Authorization: Bearer " + *request.bearer);
  }
  // libcurl would otherwise add "Expect: 100-continue" to large bodies and wait for it.
  add_header("Expect:");

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The proxy the web view would take too (the environment's, else the desktop's), set on every
  // handle: libcurl then never reads the environment itself, and a pool never reuses a
  // connection made through one proxy for a request that takes another.
  const proxy::Route route = proxy::route_for(url);
  curl_easy_setopt(c, CURLOPT_PROXY, route.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, route.no_proxy.c_str());
  // A proxy's answer to CONNECT is not the peer's: kept out of the header callback, a tunnel
  // that fails (or TLS that fails inside one) is a request not sent, not a body not read.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (request.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" && request.body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }

  const CURLcode rc =
      request.pool != nullptr ? static_cast<CURLcode>(request.pool->perform(c, request)) : curl_easy_perform(c);
  if (rc != CURLE_OK) {
    switch (rc) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The request URL was checked above, so a redirect led somewhere that cannot be
        // followed, or the peer did not speak HTTP at all.
        return Error{t.response.header("location") ? Failure::Redirect : Failure::Send, url};
      case CURLE_TOO_MANY_REDIRECTS:
        return Error{Failure::Redirect, url};
      default: {
        // Once a final status and its headers arrived, the failure is in reading the body.
        if (!t.headers_done) return Error{Failure::Send, url};
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return Error{Failure::Body, url, status};
      }
    }
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  t.response.url = effective != nullptr ? effective : url;
  return std::move(t.response);
}

std::string_view standard_reason(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string reason_text(long code, std::string_view sent) {
  if (!sent.empty()) return std::string(sent);
  const auto standard = standard_reason(code);
  return standard.empty() ? "<unknown status code>" : std::string(standard);
}

std::string status_error_text(const Response& r, std::string_view request_url) {
  const char* kind = nullptr;
  if (r.status >= 400 && r.status <= 499) kind = "HTTP status client error (";
  else if (r.status >= 500 && r.status <= 599) kind = "HTTP status server error (";
  else return {};
  std::string s = kind;
  s += std::to_string(r.status) + " " + reason_text(r.status, r.reason) + ") for url (";
  s.append(request_url).append(")");
  return s;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string encode(std::string_view value, std::string_view keep, bool space_plus) {
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char ch : value) {
    if (std::isalnum(ch) != 0 && ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else if (keep.find(static_cast<char>(ch)) != std::string_view::npos) {
      out.push_back(static_cast<char>(ch));
    } else if (space_plus && ch == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::string encode_component(std::string_view value) { return encode(value, "-._~", false); }
std::string form_encode(std::string_view value) { return encode(value, "*-._", true); }

}  // namespace tessel::http
