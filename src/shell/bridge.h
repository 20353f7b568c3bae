#pragma once

// The page's bridge messages, independent of the transport that carries them. A message is a
// JSON object: {token, cmd, args} invokes a command; {token, shell: "setTitle", title} and
// {token, shell: "showWindow"} ask the shell for its window operations. Every message gets
// exactly one answer envelope: {"ok":true,"value":…} or {"ok":false,"error":"…"}.

#include "core/command_table.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessel::bridge {

// The shell's own failure texts for messages it cannot take.
namespace texts {
inline constexpr const char kNotJson[] = "bridge message is not JSON";
inline constexpr const char kTooLarge[] = "bridge message is too large";
inline constexpr const char kTooDeep[] = "bridge message is nested too deeply";
inline constexpr const char kNotObject[] = "bridge message is not an object";
inline constexpr const char kForbidden[] = "bridge message is not from the app's page";
inline constexpr const char kNoCommand[] = "bridge message names no command";
inline constexpr const char kCommandNotText[] = "bridge command name is not a text";
inline constexpr const char kArgsNotObject[] = "bridge arguments are not an object";
inline constexpr const char kUnknownShellOp[] = "bridge shell operation is unknown";
inline constexpr const char kTitleNotText[] = "bridge window title is not a text";
}  // namespace texts

// Limits on what the page may send (commands take small JSON objects).
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;
inline constexpr std::size_t kMaxDepth = 256;

struct Command {
  std::string name;
  json args;
};
struct SetTitle {
  std::string title;
};
struct ShowWindow {};
using Request = std::variant<Command, SetTitle, ShowWindow>;

// Reads one message. `token`: the token the message must open with ({"token":"…", …}, checked
// before anything else of the message is read), or nothing when the transport has already
// checked the sender. Returns the request, or the failure text to answer.
std::variant<Request, std::string> parse(std::string_view text, std::optional<std::string_view> token);

// What the shell does for its own operations; each runs on the thread that calls answer().
struct ShellOps {
  std::function<void(const std::string&)> set_title;
  std::function<void()> show_window;
};

// Parses `text` and answers it exactly once through `respond`: a bad message or a shell
// operation before this returns, a command as the table answers it (sync commands before this
// returns, async ones later from a runtime thread). An unknown command name answers
// "Command NAME not found".
void handle(const CommandTable& table, std::string_view text, std::optional<std::string_view> token,
            const ShellOps& ops, Responder respond);

// The envelope as sent back to the page.
std::string envelope_text(const Answer& answer);

}  // namespace tessel::bridge
