// The URL parser and the external-link policy. Properties: the serialization of a parsed URL
// parses again to the same serialization (so what the policy checks is what the browser opens),
// and an address the policy accepts is accepted again, unchanged, in its normalized form.
#include "fuzz_input.h"
#include "links/links.h"
#include "links/url.h"

#include <variant>

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto parsed = url::parse(input)) {
    const std::string href = parsed->href();
    auto again = url::parse(href);
    fuzz::check(again.has_value(), "a serialized URL parses again", href);
    fuzz::check(again->href() == href, "a serialized URL re-serializes unchanged", href + " -> " + again->href());
    (void)parsed->pathname();
  }
  (void)url::parse_host(input, true);
  (void)url::parse_host(input, false);

  static const std::vector<std::string> domains = {"tessel.example", "google.com", "github.com", "notion.so"};
  const auto checked = links::validate_external_url(input, domains);
  if (const auto* normalized = std::get_if<std::string>(&checked)) {
    const auto twice = links::validate_external_url(*normalized, domains);
    const auto* same = std::get_if<std::string>(&twice);
    fuzz::check(same != nullptr, "an accepted address is accepted in its normalized form", *normalized);
    fuzz::check(*same == *normalized, "an accepted address normalizes to itself", *normalized + " -> " + *same);
    fuzz::check(normalized->rfind("https://", 0) == 0, "only HTTPS addresses are accepted", *normalized);
  }
  (void)links::service_link_domain(input);
  return 0;
}
