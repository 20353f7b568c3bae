#include "api/service.h"

#include "api/texts.h"

namespace tessel::api {

namespace {

// Whether arrays and objects in a JSON text nest at most `limit` deep (strings skipped).
// Copying and writing a value are recursive, so an answer nested a million levels deep would
// exhaust the stack; such a text is refused before it is decoded.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The UTF-8 sequence at the start of `in` (not empty): `valid` bytes when it is a whole valid
// character, else 0 and `invalid` bytes, its longest prefix that could begin a character.
struct Sequence {
  std::size_t valid;
  std::size_t invalid;
};

Sequence scan_sequence(std::string_view in) {
  const unsigned char c = static_cast<unsigned char>(in[0]);
  if (c < 0x80) return {1, 0};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else return {0, 1};
  std::size_t good = 1;
  while (good < len && good < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[good]);
    if (good == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    ++good;
  }
  return good == len ? Sequence{len, 0} : Sequence{0, good};
}

// The body as text the way a lenient reader takes it: a leading UTF-8 byte-order mark dropped,
// each invalid UTF-8 sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view in) {
  if (in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    std::size_t run = 0;  // a valid run is copied at once
    Sequence seq{0, 0};
    while (run < in.size()) {
      if (static_cast<unsigned char>(in[run]) < 0x80) {
        ++run;
        continue;
      }
      seq = scan_sequence(in.substr(run));
      if (seq.valid == 0) break;
      run += seq.valid;
    }
    out.append(in.substr(0, run));
    in.remove_prefix(run);
    if (in.empty()) break;
    out += "\xEF\xBF\xBD";
    in.remove_prefix(seq.invalid);
  }
  return out;
}

std::string body_failure_text(const http::Error& e) { return e.text(); }

std::string decode_failure_text(const http::Response& r) {
  return http::Error{http::Failure::Body, r.url, r.status}.text();
}

}  // namespace

std::string with_query(std::string path,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  char sep = '?';
  for (const auto& [key, value] : params) {
    path.push_back(sep);
    path.append(key).push_back('=');
    path += http::encode_component(value);
    sep = '&';
  }
  return path;
}

std::string compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parse_json(std::string_view text) {
  if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

http::Request build(const Config& config, const ServiceRequest& request, http::ConnectionPool* pool) {
  http::Request out;
  out.method = request.method;
  out.url = config.service_origin + request.target;
  out.bearer = request.jwt;
  if (request.body) {
    out.headers.emplace_back("Content-Type", "application/json");
    out.body = compact_json(*request.body);
  }
  out.pool = pool;
  return out;
}

http::Result send(const Config& config, const ServiceRequest& request, http::ConnectionPool* pool) {
  return http::send(build(config, request, pool));
}

std::variant<json, std::string> decode(const http::Result& result) {
  if (const auto* e = std::get_if<http::Error>(&result)) return body_failure_text(*e);
  const auto& r = std::get<http::Response>(result);
  if (auto v = parse_json(r.body)) return std::move(*v);
  return decode_failure_text(r);
}

Answer body_decides(const http::Result& result, const std::function<Answer(json)>& decide) {
  auto decoded = decode(result);
  if (auto* text = std::get_if<std::string>(&decoded)) return Answer::fail(std::move(*text));
  return decide(std::move(std::get<json>(decoded)));
}

Answer strict(const http::Result& result) {
  if (const auto* r = std::get_if<http::Response>(&result)) {
    // The URL that gave this status: the request URL, or where its redirects led.
    const std::string status_text = http::status_error_text(*r, r->url);
    if (!status_text.empty()) return Answer::fail(status_text);
  }
  return body_decides(result, [](json v) { return Answer::ok(std::move(v)); });
}

Answer error_field(const http::Result& result) {
  long status = 0;
  json body = json::object();
  if (const auto* e = std::get_if<http::Error>(&result)) {
    if (e->kind != http::Failure::Body) return Answer::fail(e->text());
    status = e->status;  // the answer arrived; only its body was lost
  } else {
    const auto& r = std::get<http::Response>(result);
    status = r.status;
    if (auto v = parse_json(r.body)) body = std::move(*v);
  }
  if (status < 200 || status > 299) {
    if (body.is_object()) {
      auto it = body.find("error");
      if (it != body.end() && it->is_string()) return Answer::fail(it->get<std::string>());
    }
    return Answer::fail(text::kRequestFailed);
  }
  return Answer::ok(std::move(body));
}

Answer relayed(const http::Result& result) {
  if (const auto* e = std::get_if<http::Error>(&result)) return Answer::fail(e->text());
  const auto& r = std::get<http::Response>(result);
  auto body = parse_json(lossy_utf8(r.body));
  return Answer::ok(json{{"status", r.status}, {"body", body ? std::move(*body) : json::object()}});
}

}  // namespace tessel::api
