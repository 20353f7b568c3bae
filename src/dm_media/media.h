#pragma once

// Direct-message media: the credentials the page hands over, the `dmmedia` scheme handler
// (platform-neutral: a request in, one answer out through a callback) and the helpers shared
// with media save. The web view adapters only translate their request and response objects.
#include "api/http.h"
#include "core/answer.h"
#include "core/context.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::dm_media {

struct Creds {
  std::string jwt;
  std::string workspace;
};

// The media credentials last given by the page; never written anywhere. The lock is held
// only to copy or replace the two texts.
class MediaAuth {
 public:
  void set(Creds creds) {
    std::lock_guard lock(mu_);
    creds_ = std::move(creds);
  }
  Creds get() const {
    std::lock_guard lock(mu_);
    return creds_;
  }

 private:
  mutable std::mutex mu_;
  Creds creds_;
};

// Where the last save wrote its file, so that the page can ask to open its folder without ever
// naming a path itself.
class LastSave {
 public:
  void remember(std::string path) {
    std::lock_guard lock(mu_);
    path_ = std::move(path);
  }
  std::string path() const {
    std::lock_guard lock(mu_);
    return path_;
  }

 private:
  mutable std::mutex mu_;
  std::string path_;
};

// The one client shared by every media request of the process (scheme and save): its
// connections are kept and reused. Made with the registry at start-up, before any request
// thread can reach it (the pool starts its own thread with its first request).
class MediaClient {
 public:
  http::ConnectionPool& pool() { return pool_; }

 private:
  http::ConnectionPool pool_;
};

// Adds MediaAuth, LastSave and MediaClient to the registry (managed state, empty at start).
void install_state(Registry& registry);

// ---- helpers -----------------------------------------------------------------------------

// 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool valid_msg_id(std::string_view id);

// service origin + "/api/dm/messages/image?msg=" + the identifier percent-encoded.
std::string stream_url(std::string_view service_origin, std::string_view msg_id);

// True when TESSEL_MEDIA_LOG is set (to anything but "0", empty included) and is valid
// UTF-8. Read afresh on every call.
bool log_on();

// Writes one line (a line break is added) to standard error when log_on().
void log_line(std::string_view line);

// The credentials in the registry's MediaAuth (two empty texts when there is none).
Creds current_creds(const Context& ctx);

// ---- the scheme ---------------------------------------------------------------------------

struct SchemeRequest {
  std::string url;       // the whole request URL; only its path is used
  http::Headers headers; // names compared case-insensitively
};

struct SchemeResponse {
  int status = 0;
  http::Headers headers;  // in the order they are to be sent
  std::string body;
};

using SchemeRespond = std::function<void(SchemeResponse)>;

// The values derived from a scheme request before any work is done.
struct Derived {
  std::optional<std::string> msg_id;
  std::string allow_origin;
  std::optional<std::string> range;
};

// The identifier in a scheme URL: the path with every leading "/" dropped, percent-decoded,
// accepted by valid_msg_id. Works for both "dmmedia://localhost/ID" and
// "http://dmmedia.localhost/ID"; host, query and fragment are ignored.
std::optional<std::string> msg_id_from_url(std::string_view url);

Derived derive(const SchemeRequest& request);

// Answers one scheme request. Does no network work on the calling thread: it derives the
// values, copies the credentials and starts a task on the runtime, which calls `respond`
// exactly once (from a runtime thread).
void handle_scheme_request(const Context& ctx, const SchemeRequest& request, SchemeRespond respond);

// ---- commands ----------------------------------------------------------------------------

// dm_media_auth: replaces both credential texts; no validation.
Answer auth(const Context& ctx, std::string jwt, std::string workspace_id);

}  // namespace tessel::dm_media
