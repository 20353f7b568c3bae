/*
 * Runs named commands and checks their JSON arguments. The bind overloads each read one key and
 * either return a typed value or fill in an error text of fixed wording. dispatch looks up the
 * name and runs the body by its mode: Sync on the calling thread, Async as its own runtime task,
 * Ordered through a Lane that runs its tasks one after another. In each mode the body goes through
 * run_guarded, which turns an exception into a failure answer. invoke adds the answer for unknown
 * names, which dispatch reports only by returning false.
 */
#include "core/command_table.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>

namespace tessel {

namespace binding {

namespace {

// A text the way the decoder quotes it in its messages: double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xc2 && i + 1 < s.size() &&
                   static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
          // C1 control characters (U+0080..U+009F) are not printable either.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
          out += buf;
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// Shortest round-trip decimal without an exponent, always with a decimal point.
std::string float_text(double v) {
  // Fixed notation can be long: 5e-324 takes 326 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s = res.ec == std::errc() ? std::string(buf, res.ptr) : std::to_string(v);
  // to_chars writes 3.0 as "3"; the suffix keeps it recognisable as a floating point value.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The parser stores non-negative integers as unsigned; reading one above the int64 maximum as
    // signed would print a negative number.
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Null means the key is absent or `obj` is not an object; a key holding JSON null still gives a
// pointer. The pointer is into `obj` and must not outlive it.
const json* lookup(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return s;
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

// For 5 where text is wanted: "invalid type: integer `5`, expected a string".
std::string type_mismatch(const json& found, std::string_view expected) {
  std::string s = "invalid type: " + unexpected(found) + ", expected ";
  s.append(expected);
  return s;
}

// In the bind overloads an empty result means failure with `error` set; on success `error` is left
// alone. Here JSON null is a type mismatch, not a missing key.
std::optional<std::string> bind(const arg::Text& spec, std::string_view cmd, const json& obj,
                                std::string& error) {
  const json* v = lookup(obj, spec.key);
  if (v == nullptr) {
    error = argument_error(cmd, spec.key, missing_key_detail(cmd, spec.key));
  } else if (!v->is_string()) {
    error = argument_error(cmd, spec.key, type_mismatch(*v, "a string"));
  } else {
    return v->get<std::string>();
  }
  return std::nullopt;
}

std::optional<bool> bind(const arg::Bool& spec, std::string_view cmd, const json& obj, std::string& error) {
  const json* v = lookup(obj, spec.key);
  if (v == nullptr) {
    error = argument_error(cmd, spec.key, missing_key_detail(cmd, spec.key));
  } else if (!v->is_boolean()) {
    error = argument_error(cmd, spec.key, type_mismatch(*v, "a boolean"));
  } else {
    return v->get<bool>();
  }
  return std::nullopt;
}

// Integers are accepted too and converted, so those beyond 2^53 may be rounded.
std::optional<double> bind(const arg::Number& spec, std::string_view cmd, const json& obj,
                           std::string& error) {
  const json* v = lookup(obj, spec.key);
  if (v == nullptr) {
    error = argument_error(cmd, spec.key, missing_key_detail(cmd, spec.key));
  } else if (!v->is_number()) {
    error = argument_error(cmd, spec.key, type_mismatch(*v, "f64"));
  } else {
    return v->get<double>();
  }
  return std::nullopt;
}

// Any value that is present passes, JSON null included; only an absent key fails.
std::optional<json> bind(const arg::Json& spec, std::string_view cmd, const json& obj,
                         std::string& error) {
  const json* v = lookup(obj, spec.key);
  if (v == nullptr) {
    error = argument_error(cmd, spec.key, missing_key_detail(cmd, spec.key));
    return std::nullopt;
  }
  return *v;
}

// The outer optional tells success from failure, the inner one whether there is a text. An absent
// or null key must therefore return an empty inner optional, as a plain nullopt would read as an
// error.
std::optional<std::optional<std::string>> bind(const arg::OptionalText& spec, std::string_view cmd,
                                               const json& obj, std::string& error) {
  const json* v = lookup(obj, spec.key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) {
    error = argument_error(cmd, spec.key, type_mismatch(*v, "a string"));
    return std::nullopt;
  }
  return std::optional<std::string>{v->get<std::string>()};
}

}  // namespace binding

namespace {

// Makes sure a responder fires once, whatever the body does.
class Once {
 public:
  explicit Once(Responder r) : respond_(std::move(r)) {}
  void operator()(Answer a) {
    // exchange returns the previous value, so of two racing calls only one sees false and
    // responds.
    if (!done_.exchange(true)) respond_(std::move(a));
  }

 private:
  Responder respond_;
  std::atomic<bool> done_{false};
};

Answer run_guarded(const std::function<Answer(const Context&, const json&)>& body, const Context& ctx,
                   const json& args) noexcept {
  try {
    return body(ctx, args);
  } catch (const std::exception& e) {
    return Answer::fail(std::string("internal error: ") + e.what());
  } catch (...) {
    return Answer::fail("internal error");
  }
}

}  // namespace

std::string CommandTable::not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

// False means the name is unknown and `respond` was not called, so the caller still owes the
// answer.
bool CommandTable::dispatch(std::string_view name, const json& args, Responder respond) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.info.mode == Mode::Sync) {
    respond(run_guarded(entry.body, ctx_, args));
    return true;
  }
  // Shared because std::function needs a copyable task, and Once, with its atomic, cannot be
  // copied.
  auto once = std::make_shared<Once>(std::move(respond));
  // Body, context and arguments are copied, since the task may run after the caller's `args` is
  // gone.
  auto task = [body = entry.body, ctx = ctx_, args, once] { (*once)(run_guarded(body, ctx, args)); };
  if (entry.info.mode == Mode::Ordered) {
    // The lookup is not checked: each Ordered entry must have a lane under its name.
    const std::shared_ptr<Lane>& lane = lane_of_.find(name)->second;
    bool start = false;
    {
      std::lock_guard lock(lane->mu);
      lane->queue.push_back(std::move(task));
      // Only the call that finds the lane idle starts a runner. If A and then B arrive while A is
      // still running, B is just queued and A's runner picks it up.
      start = !lane->running;
      lane->running = true;
    }
    if (start) ctx_.runtime.spawn([lane] { run_lane(lane); });
    return true;
  }
  ctx_.runtime.spawn(std::move(task));
  return true;
}

void CommandTable::run_lane(const std::shared_ptr<Lane>& lane) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(lane->mu);
      if (lane->queue.empty()) {
        // Cleared under the same lock as the empty check. Otherwise a task queued in between would
        // see a running lane, start no runner and be left waiting.
        lane->running = false;
        return;
      }
      task = std::move(lane->queue.front());
      lane->queue.pop_front();
    }
    // Runs without the lock, so further calls can queue meanwhile, even from the task itself. The
    // next task starts only after this one returns.
    task();
  }
}

void CommandTable::invoke(std::string_view name, const json& args, Responder respond) const {
  // dispatch gets a copy of `respond`, so the original is still usable here when the name is
  // unknown.
  if (!dispatch(name, args, respond)) respond(Answer::fail(not_found(name)));
}

std::vector<CommandTable::Info> CommandTable::list() const {
  std::vector<Info> out;
  out.reserve(entries_.size());
  for (const auto& [name, e] : entries_) out.push_back(e.info);
  return out;
}

}  // namespace tessel
