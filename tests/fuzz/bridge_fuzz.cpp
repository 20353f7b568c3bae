// The bridge's message decoding and the command table's argument binding: a message with and
// without the sender's token, then its arguments bound by a command of every argument kind.
// Every message gets exactly one answer, and a bound argument has the kind its command asks.
#include "core/command_table.h"
#include "core/registry.h"
#include "core/runtime.h"
#include "fuzz_input.h"
#include "shell/bridge.h"

#include <memory>

using namespace tessel;

namespace {

struct Table {
  Config config;
  Registry registry;
  Runtime runtime;
  CommandTable table{Context{config, registry, runtime}};
  Table() {
    table.sync("texts", args(text("a"), optional_text("b")), [](const Context&, std::string a, std::optional<std::string> b) {
      return Answer::ok(json{{"a", a}, {"b", b ? json(*b) : json(nullptr)}});
    });
    table.sync("numbers", args(number("n"), boolean("f")), [](const Context&, double n, bool f) {
      return Answer::ok(json{{"n", n}, {"f", f}});
    });
    table.sync("values", args(json_value("v")), [](const Context&, json v) { return Answer::ok(json{{"v", v}}); });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Table* t = new Table;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::optional<std::string_view> token : {std::optional<std::string_view>{},
                                                      std::optional<std::string_view>{"tok-En_123"}}) {
    (void)bridge::parse(text, token);
    int answers = 0;
    std::string envelope;
    bridge::ShellOps ops{[](const std::string&) {}, [] {}};
    bridge::handle(t->table, text, token, ops, [&](Answer a) {
      ++answers;
      envelope = bridge::envelope_text(a);
    });
    fuzz::check(answers == 1, "a message gets exactly one answer", text);
    const json parsed = json::parse(envelope, nullptr, false);
    fuzz::check(parsed.is_object() && parsed.contains("ok"), "the answer is an envelope", envelope);
    if (parsed.value("ok", false) && parsed.contains("value") && parsed.at("value").is_object()) {
      const json& v = parsed.at("value");
      if (v.contains("a")) fuzz::check(v.at("a").is_string(), "a text argument is a text", envelope);
      if (v.contains("n")) fuzz::check(v.at("n").is_number() || v.at("n").is_null(), "a number argument is a number", envelope);
      if (v.contains("f")) fuzz::check(v.at("f").is_boolean(), "a boolean argument is a boolean", envelope);
    }
  }
  return 0;
}
