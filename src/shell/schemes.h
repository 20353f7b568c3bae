#pragma once

// The app's private URL schemes, described without any window system: the GTK adapter
// registers every entry of app_schemes() in one place and forwards requests to its handler.

#include "shell/commands.h"
#include "shell/page.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessel::schemes {

struct Request {
  std::string uri;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Delivers the answer to one request; call it exactly once, from any thread.
using Reply = std::function<void(page::Response)>;
using Handler = std::function<void(const Request&, Reply)>;

struct Scheme {
  std::string name;
  Handler handler;
};

// The page's own files under the app origin, each with the policy `csp`.
Handler asset_handler(std::string csp);

// The direct-message media scheme: the media subsystem's handler, answered through the same
// delivery as the page's files. `host` must outlive the handler.
Handler media_handler(CommandHost& host);

// Every scheme the app registers: "tessel" (the page) and "dmmedia" (media).
std::vector<Scheme> app_schemes(CommandHost& host, const std::string& csp);

}  // namespace tessel::schemes
