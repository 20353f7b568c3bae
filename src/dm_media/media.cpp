/*
 * Answers the web view's media requests by relaying them to the service with the page's
 * credentials, and supplies the identifier, URL and log helpers that media save also uses.
 * handle_scheme_request copies the credentials and derives the request's values on the calling
 * thread; a runtime task then runs fetch, which turns every outcome it meets into a
 * SchemeResponse. Credentials and connection pool are shared through the registry, so
 * install_state has to run before auth can store anything. Until credentials are set, a request
 * with a usable identifier is answered with 401.
 */
#include "dm_media/media.h"

#include "dm_media/texts.h"
#include "dm_media/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tessel::dm_media {

namespace {

// Every byte a tab or visible ASCII (space included).
bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// What a response header may carry: no control byte but tab.
bool header_value_ok(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

// Gives -1 for anything but a hex digit, which is how percent_decode recognises a "%" that starts
// no escape.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Percent escapes only ("+" stays "+"); a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: for "%41" at i = 0 the test is 2 < 3 and holds, while
    // a final "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the "%". Decoded bytes are not looked
        // at again, so "%2541" becomes "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The path of an absolute URL: after "scheme:" and an optional "//authority", up to the
// query or fragment.
std::string_view url_path(std::string_view url) {
  std::string_view rest = url;
  const auto colon = url.find(':');
  // A colon ends a scheme only when a letter starts the text and scheme characters alone stand
  // before the colon. In "/a:b" it belongs to the path and nothing is cut.
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.';
      })) {
    rest = url.substr(colon + 1);
  }
  if (rest.rfind("//", 0) == 0) {
    // The search starts at 2, past the slashes that introduce the authority: "//localhost/ID"
    // leaves "/ID". An authority with nothing after it leaves an empty path, which yields no
    // identifier.
    const auto end = rest.find_first_of("/?#", 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

// A text the way a debug print shows an optional: None, or Some("value").
std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char ch : *v) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(ch);
    }
  }
  return out + "\")";
}

// Errors carry the allow-origin header too, since a browser otherwise hides even the status of a
// cross-origin answer from the page's script.
SchemeResponse empty(int status, const std::string& allow_origin) {
  return SchemeResponse{status, {{"Access-Control-Allow-Origin", allow_origin}}, {}};
}

std::string log_id(const std::optional<std::string>& id) { return id ? *id : std::string(); }

// The checks run from cheapest to dearest: 400 without an identifier and 401 without credentials
// are answered before anything is sent. A transport failure gives 502; otherwise the service's own
// status is passed on, errors included.
SchemeResponse fetch(const Context& ctx, const Derived& d, const Creds& creds) {
  if (!d.msg_id) return empty(400, d.allow_origin);
  const std::string& id = *d.msg_id;
  if (creds.jwt.empty() || creds.workspace.empty()) {
    log_line(text::kLogPrefix + id + " no-session" + text::kArrow + "401");
    return empty(401, d.allow_origin);
  }

  http::Request req;
  req.url = stream_url(ctx.config.service_origin, id);
  req.bearer = creds.jwt;
  req.headers.emplace_back(text::kWorkspaceHeader, creds.workspace);
  if (d.range) req.headers.emplace_back("Range", *d.range);
  // The pool is borrowed from the registry's MediaClient; without one, req.pool keeps its default.
  if (auto* client = ctx.registry.find<MediaClient>()) req.pool = &client->pool();

  http::Result result = http::send(req);
  if (auto* err = std::get_if<http::Error>(&result)) {
    if (err->kind == http::Failure::Body) {
      log_line(text::kLogPrefix + id + " body error: " + err->text());
    } else {
      log_line(text::kLogPrefix + id + " range=" + debug_optional(d.range) + " network error: " + err->text());
    }
    return empty(502, d.allow_origin);
  }
  http::Response& up = std::get<http::Response>(result);

  SchemeResponse out;
  out.status = static_cast<int>(up.status);
  out.headers = {{"Access-Control-Allow-Origin", d.allow_origin}, {"Accept-Ranges", "bytes"}};
  // Collects the verdict on all parts of the answer. One unfit header value, or a status outside
  // 100 to 999, replaces the whole answer with a 502 instead of dropping that part.
  bool assembled = up.status >= 100 && up.status <= 999 && header_value_ok(d.allow_origin);
  // Only these four upstream headers reach the page. The length and range headers are what lets a
  // player seek in partial content.
  for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Cache-Control"}) {
    if (auto v = up.header(name)) {
      assembled = assembled && header_value_ok(*v);
      out.headers.emplace_back(name, std::move(*v));
    }
  }
  const auto content_range = up.header("Content-Range");
  // Logged before the body is moved out below, because its size is reported here. The line shows
  // the service's status even when the page is then given 502.
  log_line(text::kLogPrefix + id + " req-range=" + (d.range ? *d.range : "-") + text::kArrow +
           std::to_string(up.status) + " content-range=" +
           (content_range && printable(*content_range) ? *content_range : "-") +
           " bytes=" + std::to_string(up.body.size()));
  if (!assembled) return empty(502, d.allow_origin);
  out.body = std::move(up.body);
  return out;
}

}  // namespace

void install_state(Registry& registry) {
  registry.manage<MediaAuth>();
  registry.manage<LastSave>();
  registry.manage<MediaClient>();
}

bool valid_msg_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // The test for ASCII comes first because isalnum depends on the locale and could accept higher
    // bytes.
    return c < 0x80 && (std::isalnum(c) || c == '-' || c == '_');
  });
}

// The origin is joined to the path as it is, and the path constant already starts with "/", so the
// origin must not end with one.
std::string stream_url(std::string_view service_origin, std::string_view msg_id) {
  std::string url(service_origin);
  url += text::kStreamPath;
  url += http::encode_component(msg_id);
  return url;
}

bool log_on() {
  const char* v = std::getenv(text::kLogEnv);
  if (v == nullptr) return false;
  const std::string_view value(v);
  return utf8::valid(value) && value != "0";
}

void log_line(std::string_view line) {
  if (!log_on()) return;
  std::string out(line);
  out.push_back('\n');
  // One write per line so that lines of concurrent requests never interleave.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// Returns a copy, so a request keeps the pair it started with even if auth replaces the
// credentials meanwhile. Both texts are read under one lock and cannot come from different calls
// of auth.
Creds current_creds(const Context& ctx) {
  if (auto* auth = ctx.registry.find<MediaAuth>()) return auth->get();
  return {};
}

std::optional<std::string> msg_id_from_url(std::string_view url) {
  std::string_view path = url_path(url);
  const auto first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return std::nullopt;
  // Decoding comes before validation, so the check sees the real characters: "/ab%2Dc" gives
  // "ab-c", while "/ab%2Fc" and "/ab/" are refused for their slash.
  std::string id = percent_decode(path.substr(first));
  // valid_msg_id admits ASCII only, so it also rejects every text that is not UTF-8.
  if (!utf8::valid(id) || !valid_msg_id(id)) return std::nullopt;
  return id;
}

Derived derive(const SchemeRequest& request) {
  Derived d;
  const auto origin = http::find_header(request.headers, "Origin");
  // The origin is echoed into a response header, so one with bytes outside printable ASCII is
  // replaced by "*". A Range of that kind is dropped below, and the request then goes out without
  // a range.
  d.allow_origin = origin && printable(*origin) ? *origin : "*";
  if (auto range = http::find_header(request.headers, "Range"); range && printable(*range)) d.range = std::move(range);
  d.msg_id = msg_id_from_url(request.url);
  return d;
}

void handle_scheme_request(const Context& ctx, const SchemeRequest& request, SchemeRespond respond) {
  Creds creds = current_creds(ctx);
  Derived d = derive(request);
  // The task may outlive this call, so it owns copies of all it needs and does not touch
  // `request`.
  ctx.runtime.spawn([ctx, d = std::move(d), creds = std::move(creds), respond = std::move(respond)] {
    SchemeResponse answer;
    // An exception from fetch becomes a 502, so the page still gets its answer. respond stays
    // outside the try block: if it threw inside, the handler would go on to answer a second time.
    try {
      answer = fetch(ctx, d, creds);
    } catch (const std::exception& e) {
      log_line(text::kLogPrefix + log_id(d.msg_id) + " internal error: " + e.what());
      answer = empty(502, d.allow_origin);
    }
    respond(std::move(answer));
  });
}

// Reports success even when no MediaAuth is registered. Passing an empty text for either value
// makes later requests end in 401 and later saves in "no_session".
Answer auth(const Context& ctx, std::string jwt, std::string workspace_id) {
  if (auto* a = ctx.registry.find<MediaAuth>()) a->set(Creds{std::move(jwt), std::move(workspace_id)});
  return Answer::ok(nullptr);
}

}  // namespace tessel::dm_media
