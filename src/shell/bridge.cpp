#include "shell/bridge.h"

#include "shell/page.h"

#include "core/text.h"

namespace tessel::bridge {

namespace {

// Whether the message opens with the sender's token exactly as the bootstrap writes it
// ({"token":"…", …}; the token is URL-safe Base64, so JSON never escapes it). Checked on the
// raw text, so a message from anyone else is refused before its body is read at all.
bool opens_with_token(std::string_view text, std::string_view token) {
  constexpr std::string_view kOpen = R"({"token":")";
  if (token.empty() || text.size() < kOpen.size() + token.size() + 2) return false;
  if (text.substr(0, kOpen.size()) != kOpen) return false;
  if (!page::token_equal(text.substr(kOpen.size(), token.size()), token)) return false;
  const std::string_view rest = text.substr(kOpen.size() + token.size());
  return rest[0] == '"' && (rest[1] == ',' || rest[1] == '}');
}

}  // namespace

std::variant<Request, std::string> parse(std::string_view text, std::optional<std::string_view> token) {
  if (text.size() > kMaxMessageBytes) return std::string(texts::kTooLarge);
  if (token && !opens_with_token(text, *token)) return std::string(texts::kForbidden);
  if (!strings::json_depth_within(text, kMaxDepth)) return std::string(texts::kTooDeep);
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded()) return std::string(texts::kNotJson);
  if (!msg.is_object()) return std::string(texts::kNotObject);
  if (auto op = msg.find("shell"); op != msg.end()) {
    if (*op == "showWindow") return Request{ShowWindow{}};
    if (*op == "setTitle") {
      auto title = msg.find("title");
      if (title == msg.end() || !title->is_string()) return std::string(texts::kTitleNotText);
      return Request{SetTitle{title->get<std::string>()}};
    }
    return std::string(texts::kUnknownShellOp);
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || cmd->is_null()) return std::string(texts::kNoCommand);
  if (!cmd->is_string()) return std::string(texts::kCommandNotText);
  json args = json::object();
  if (auto a = msg.find("args"); a != msg.end()) {
    if (!a->is_object()) return std::string(texts::kArgsNotObject);
    args = std::move(*a);
  }
  return Request{Command{cmd->get<std::string>(), std::move(args)}};
}

void handle(const CommandTable& table, std::string_view text, std::optional<std::string_view> token,
            const ShellOps& ops, Responder respond) {
  auto parsed = parse(text, token);
  if (auto* failure = std::get_if<std::string>(&parsed)) {
    respond(Answer::fail(std::move(*failure)));
    return;
  }
  auto& request = std::get<Request>(parsed);
  if (auto* c = std::get_if<Command>(&request)) {
    table.invoke(c->name, c->args, std::move(respond));
  } else if (auto* t = std::get_if<SetTitle>(&request)) {
    if (ops.set_title) ops.set_title(t->title);
    respond(Answer::ok());
  } else {
    if (ops.show_window) ops.show_window();
    respond(Answer::ok());
  }
}

std::string envelope_text(const Answer& answer) {
  // Invalid UTF-8 in a command's texts becomes U+FFFD rather than an exception.
  return answer.envelope().dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tessel::bridge
