// Links of the app's own scheme, as the desktop hands them over. A link read is made only of
// the allowed identifier bytes, and the canonical link built from it reads back the same.
#include "fuzz_input.h"
#include "platform/desktop.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto link = platform::parse_app_link(text);
  if (!link) return 0;
  fuzz::check(link->kind == "chat" || link->kind == "dm", "the kind is chat or dm", text);
  for (const std::string* id : {&link->workspace, &link->id}) {
    fuzz::check(!id->empty() && id->size() <= 128 && *id != "." && *id != "..", "an identifier's length", text);
    for (const char c : *id) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
      fuzz::check(ok, "an identifier's bytes", text);
    }
  }
  const std::string canonical =
      std::string(platform::kLinkScheme) + "://open/" + link->workspace + "/" + link->kind + "/" + link->id;
  const auto again = platform::parse_app_link(canonical);
  fuzz::check(again && again->workspace == link->workspace && again->kind == link->kind && again->id == link->id,
              "the canonical link reads back the same", canonical);
  return 0;
}
