#pragma once

// How the shell serves its page, independent of any window system: the app's origin, the
// content security policy, the bootstrap script that gives the page its bridge, the answers
// for the page's files and the navigation rules. The GTK adapter and `tessel-cli serve` both
// build on these, so the window and the browser test bench see the same page and policy.

#include "core/config.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::page {

// The app's own origin: a private URL scheme whose one host serves the embedded files.
inline constexpr const char kScheme[] = "tessel";
inline constexpr const char kHost[] = "app";
inline constexpr const char kOrigin[] = "tessel://app";
inline constexpr const char kStartUrl[] = "tessel://app/index.html";

// The file viewer's PDF frame: a data: URL the page types application/pdf itself, which the web
// view shows with its own PDF viewer. A data: document always has an opaque origin, so even a
// file that is really HTML can never act as the app's origin (a blob: document would inherit
// it, and also inherits the page's policy, whose frame-ancestors 'none' refuses it as a frame).
inline constexpr const char kPdfFrameSource[] = "data:";
inline constexpr const char kPdfFramePrefix[] = "data:application/pdf;base64,";

// The name of the WebKit script message handler that carries bridge messages.
inline constexpr const char kMessageHandler[] = "tessel";
// The path of the bridge endpoint of `tessel-cli serve` and the header carrying its token.
inline constexpr const char kBridgePath[] = "/_tessel/bridge";
inline constexpr const char kTokenHeader[] = "X-Tessel-Token";

// "'sha256-BASE64'": the script-src source that allows exactly `script`.
std::string script_hash_source(std::string_view script);

// The content security policy of every page the shell serves. `bootstrap` is the shell's own
// bootstrap script (its digest is the only script-src source besides 'self'); `shell_connect`
// lists what the shell's transport needs to reach (schemes or origins).
std::string build_csp(const Config& config, std::string_view bootstrap,
                      const std::vector<std::string>& shell_connect);

// A fresh random token (32 bytes from the system's secure generator, URL-safe Base64).
std::string new_token();
// Compares two tokens in time independent of where they differ.
bool token_equal(std::string_view a, std::string_view b);

// The bootstrap script: defines `globalThis.tesselShell` ({invoke, app, config, setTitle,
// showWindow}) before any page script runs; `config` holds the service and worker origins the
// page talks to. Every message it sends carries `token`.
enum class Transport {
  WebKit,  // window.webkit.messageHandlers.tessel with replies (the app)
  Http,    // fetch() of the bridge endpoint on the page's own origin (`tessel-cli serve`)
};
std::string bootstrap_script(const Config& config, Transport transport, std::string_view token);

// The credential envelope's three domain labels as the JSON object literal the bootstrap gives
// the page ({"offer":…,"credential":…,"safety":…}), safe inside an inline script. The bootstrap
// uses the build's labels, which the organisation's launcher shares.
std::string envelope_labels_literal(std::string_view offer, std::string_view credential, std::string_view safety);

// A complete answer for one request: status, headers (Content-Type first), body.
struct Response {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;  // case-insensitive
};

// A 404 answer (with the policy when `csp` is not empty).
Response not_found(const std::string& csp);

// The answer for a page file at a URL path ("/" is the entry page). Every answer carries the
// policy `csp`; an unknown path answers 404. When `inline_bootstrap` is given, the entry page
// gets it as an inline script in its head (its digest must be in `csp`).
Response asset_response(std::string_view path, const std::string& csp,
                        std::string_view inline_bootstrap = {});

// Whether a navigation of any frame to `url` may start: the app's own origin and, for the
// frames the policy allows, the service origin and the file viewer's PDF (a data: URL typed
// application/pdf, exactly as the page writes it). Everything else is refused.
bool navigation_allowed(std::string_view url, const Config& config);
// Whether the main frame may show the document at `url`: the app's own origin only.
bool main_frame_allowed(std::string_view url);

}  // namespace tessel::page
