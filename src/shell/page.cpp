/*
 * Builds what the page is served with: its bootstrap script, its content security policy, the
 * answers for its files and the checks on where frames may navigate. The pieces depend on each
 * other in order: a token goes into bootstrap_script, the finished script into build_csp, which
 * embeds its digest, and both results into asset_response when the script is served inline.
 * Changing a single byte of the script after the policy is built makes the browser refuse it. The
 * functions keep no state of their own between calls.
 */
#include "shell/page.h"

#include "core/answer.h"
#include "core/text.h"
#include "shell/assets.h"
#include "config/build_settings.h"
#include "update/manifest.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tessel::page {

namespace {

// sodium_init answers 0 the first time and 1 when already initialised, so only a negative result
// is a failure.
void ensure_sodium() {
  // sodium_init is safe to call repeatedly and from several threads.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string base64(const unsigned char* data, std::size_t n, int variant) {
  // The encoded length counts a terminating NUL, which sodium_bin2base64 writes and the resize
  // below drops. For 32 bytes in the unpadded URL-safe variant that is 44, leaving 43 characters.
  std::string out(sodium_base64_encoded_len(n, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A JSON string literal that is also safe inside an inline <script> element.
std::string js_string(std::string_view s) {
  // Invalid UTF-8 becomes the replacement character here; the default error handler would throw.
  std::string lit = json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(lit.size());
  for (char c : lit) {
    // Escaping `<` keeps a value holding `</script>` from ending the element early. JavaScript
    // reads the escape back as the same character.
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Continues the search after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at each position and the loop would not
// end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// Whether `url` is `origin` itself or something below it ("/", "?" or "#" follows).
bool has_origin(std::string_view url, std::string_view origin) {
  // An empty origin matches nothing, so an unset service origin opens no URL.
  if (origin.empty() || url.size() < origin.size()) return false;
  if (!strings::iequals_ascii(url.substr(0, origin.size()), origin)) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

// The part shared by both transports: the page-facing object. `SEND` is the transport's
// function of one message that resolves with the answer envelope and never rejects.
constexpr std::string_view kBootstrapCommon = R"JS(
  const fail = (e) => ({ ok: false, error: String(e && e.message !== undefined ? e.message : e) });
  const shell = Object.freeze({
    app: Object.freeze({ name: NAME, version: VERSION, platform: APP_PLATFORM }),
    config: Object.freeze({
      serviceOrigin: SERVICE_ORIGIN,
      workerOrigin: WORKER_ORIGIN,
      envelopeLabels: Object.freeze(ENVELOPE_LABELS),
    }),
    invoke: (cmd, args) => send({ token, cmd, args }),
    setTitle: (title) => SET_TITLE,
    showWindow: () => SHOW_WINDOW,
  });
  Object.defineProperty(globalThis, 'tesselShell', { value: shell, enumerable: false });
})();
)JS";

// Leaves its function open; kBootstrapCommon, appended after it, closes and calls it. `fail` is
// declared in that second part, which works because `send` first runs after the whole script has
// been evaluated.
constexpr std::string_view kBootstrapWebKit = R"JS((() => {
  'use strict';
  const token = TOKEN;
  const port = globalThis.webkit.messageHandlers.tessel;
  const post = port.postMessage.bind(port);
  // The message travels as JSON text: the same encoding as the HTTP transport, and a value
  // JSON cannot carry fails here instead of leaving the promise unsettled.
  const send = (message) => {
    try {
      return Promise.resolve(post(JSON.stringify(message))).catch(fail);
    } catch (e) {
      return Promise.resolve(fail(e));
    }
  };)JS";

// Must define the same `send` as the WebKit variant, because the common part relies on it. Network
// errors, bad statuses and unreadable JSON all resolve to a `fail` envelope instead of rejecting.
constexpr std::string_view kBootstrapHttp = R"JS((() => {
  'use strict';
  const token = TOKEN;
  const endpoint = ENDPOINT;
  const post = globalThis.fetch.bind(globalThis);
  const send = async (message) => {
    try {
      const response = await post(endpoint, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tessel-Token': token },
        body: JSON.stringify(message),
        cache: 'no-store',
        credentials: 'omit',
        redirect: 'error',
      });
      if (!response.ok) return fail((await response.text()) || 'bridge status ' + response.status);
      return await response.json();
    } catch (e) {
      return fail(e);
    }
  };)JS";

}  // namespace

std::string script_hash_source(std::string_view script) {
  ensure_sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The policy syntax wants the single quotes as part of the source. The digest's 32 bytes become
  // 44 padded Base64 characters.
  return "'sha256-" + base64(digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL) + "'";
}

std::string build_csp(const Config& config, std::string_view bootstrap,
                      const std::vector<std::string>& shell_connect) {
  // Extra sources are appended to this base, each after a space: `shell_connect` holding `x:` and
  // no configured extras gives `connect-src wss: https: x:`.
  std::string connect = "wss: https:";
  auto add_sources = [&connect](const std::vector<std::string>& sources) {
    for (const auto& s : sources) {
      // A source with a separator would end the directive early; build settings never hold one.
      if (s.empty() || s.find_first_of(";,\r\n") != std::string::npos) continue;
      connect += ' ';
      connect += s;
    }
  };
  add_sources(shell_connect);
  add_sources(config.extra_connect_src);
  // `bootstrap` must be exactly the text between the script tags, since the digest covers each
  // byte, including the token inside it.
  return "default-src 'self'; script-src 'self' " + script_hash_source(bootstrap) +
         "; img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; connect-src " + connect +
         "; frame-src " + config.service_origin + " " + kPdfFrameSource +
         "; font-src 'self' data:; media-src 'self' blob: dmmedia: http://dmmedia.localhost"
         "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string new_token() {
  ensure_sodium();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return base64(bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

bool token_equal(std::string_view a, std::string_view b) {
  // sodium_memcmp reads the same number of bytes from both sides, so the sizes must agree first.
  // Two empty tokens count as different, so a token that was never set matches nothing.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string envelope_labels_literal(std::string_view offer, std::string_view credential, std::string_view safety) {
  const json labels = {{"offer", std::string(offer)}, {"credential", std::string(credential)}, {"safety", std::string(safety)}};
  std::string lit = labels.dump(-1, ' ', false, json::error_handler_t::replace);
  // In JSON text `<` can occur only inside a string, so replacing it across the whole literal
  // keeps the literal valid.
  replace_all(lit, "<", "\\u003c");
  return lit;
}

std::string bootstrap_script(const Config& config, Transport transport, std::string_view token) {
  // The transport part comes first because it opens the function and defines the `token` and
  // `send` that the common part uses. Placeholders are then matched as plain text, so a new one
  // must not be contained in another or occur elsewhere in the templates.
  std::string s(transport == Transport::WebKit ? kBootstrapWebKit : kBootstrapHttp);
  s += kBootstrapCommon;
  if (transport == Transport::WebKit) {
    replace_all(s, "SET_TITLE", "send({ token, shell: 'setTitle', title: String(title) })");
    replace_all(s, "SHOW_WINDOW", "send({ token, shell: 'showWindow' })");
  } else {
    // A browser tab has no window of its own to show; its title is the document's.
    replace_all(s, "SET_TITLE", "((document.title = String(title)), Promise.resolve({ ok: true, value: null }))");
    replace_all(s, "SHOW_WINDOW", "Promise.resolve({ ok: true, value: null })");
    replace_all(s, "ENDPOINT", js_string(kBridgePath));
  }
  // The platform the page names (its version line, its reinstall guide): the installed layout.
  replace_all(s, "APP_PLATFORM",
              js_string(update::layout_of(config) == update::Layout::MacBundle ? "mac" : "linux"));
  replace_all(s, "NAME", js_string(config.product_name));
  replace_all(s, "VERSION", js_string(config.version));
  replace_all(s, "SERVICE_ORIGIN", js_string(config.service_origin));
  replace_all(s, "WORKER_ORIGIN", js_string(config.worker_origin));
  replace_all(s, "ENVELOPE_LABELS",
              envelope_labels_literal(build::kEnvelopeOfferLabel, build::kEnvelopeCredentialLabel,
                                      build::kEnvelopeSafetyLabel));
  replace_all(s, "TOKEN", js_string(token));  // last: a random token may contain a placeholder
  return s;
}

const std::string* Response::header(std::string_view name) const {
  // The first match wins. The pointer refers into `headers` and is valid only until that vector
  // changes.
  for (const auto& [k, v] : headers)
    if (strings::iequals_ascii(k, name)) return &v;
  return nullptr;
}

Response not_found(const std::string& csp) {
  Response r;
  r.status = 404;
  r.reason = "Not Found";
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  if (!csp.empty()) r.headers.emplace_back("Content-Security-Policy", csp);
  r.body = "not found";
  return r;
}

Response asset_response(std::string_view path, const std::string& csp, std::string_view inline_bootstrap) {
  auto file = assets::load(path);
  if (!file) return not_found(csp);
  Response r;
  r.headers = {{"Content-Type", file->mime},
               {"Content-Security-Policy", csp},
               {"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", "no-cache"},
               {"Referrer-Policy", "no-referrer"}};
  r.body = std::move(file->body);
  // Compares the path of the file that was loaded, not the requested one, so a request answered
  // with the entry page under another path gets the script too.
  if (!inline_bootstrap.empty() && file->path == "/index.html") {
    // Nothing may be added between the tags, not even a line break: the policy's digest covers
    // exactly that text. The newline therefore follows the closing tag.
    const std::string tag = "<script>" + std::string(inline_bootstrap) + "</script>\n";
    const std::size_t at = r.body.find("</head>");
    // Without a `</head>` the script goes to the very start of the page.
    r.body.insert(at == std::string::npos ? 0 : at, tag);
  }
  return r;
}

// The policy's frame-src admits any `data:` URL, so the narrowing to PDFs happens here:
// `data:text/html,x` is refused. The PDF prefix is compared case-sensitively, and the prefix
// alone, with no content after it, is refused as well.
bool navigation_allowed(std::string_view url, const Config& config) {
  return main_frame_allowed(url) || has_origin(url, config.service_origin) ||
         (url.size() > std::string_view(kPdfFramePrefix).size() &&
          url.substr(0, std::string_view(kPdfFramePrefix).size()) == kPdfFramePrefix);
}

// Stricter than navigation_allowed, which also passes frame-only URLs; a yes from that function
// does not settle the question for the main frame.
bool main_frame_allowed(std::string_view url) { return has_origin(url, kOrigin); }

}  // namespace tessel::page
