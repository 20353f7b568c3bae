// The answer decoding of the service commands: a service's status line, reason phrase and
// body through the four answer styles and the account answer's workspace list. Fields: status
// (a number; "E" and a digit make a transport failure of that kind instead), reason, body.
// Every answer can be sent to the page.
#include "api/account.h"
#include "api/service.h"
#include "fuzz_input.h"
#include "shell/bridge.h"

#include <charconv>

using namespace tessel;

namespace {

http::Result result_of(const std::vector<std::string>& f) {
  if (!f[0].empty() && f[0][0] == 'E') {
    const int kind = f[0].size() > 1 ? (f[0][1] - '0') & 3 : 0;
    return http::Error{static_cast<http::Failure>(kind), "http://127.0.0.1:1/x", 502};
  }
  long status = 0;
  std::from_chars(f[0].data(), f[0].data() + f[0].size(), status);
  http::Response r;
  r.status = status;
  r.reason = f[1];
  r.body = f[2];
  r.url = "http://127.0.0.1:1/x";
  return r;
}

void sendable(const Answer& answer, const char* style) {
  const std::string text = bridge::envelope_text(answer);
  fuzz::check(json::accept(text), style, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::fields(data, size, 3);
  const http::Result result = result_of(f);
  (void)api::decode(result);
  sendable(api::strict(result), "a strict answer can be sent");
  sendable(api::error_field(result), "an error-field answer can be sent");
  const Answer relayed = api::relayed(result);
  sendable(relayed, "a relayed answer can be sent");
  if (relayed.is_ok())
    fuzz::check(relayed.value().contains("status") && relayed.value().contains("body"), "a relayed answer's shape");
  if (const auto me = api::parse_json(f[2])) {
    const json list = api::normalize_workspaces(*me, f[1]);
    fuzz::check(list.is_array(), "the workspace list is an array", f[2]);
    for (const auto& item : list) fuzz::check(item.is_object() && item.contains("id"), "every workspace has an id", f[2]);
    sendable(Answer::ok(list), "the workspace list can be sent");
  }
  return 0;
}
