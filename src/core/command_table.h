#pragma once

#include "core/answer.h"
#include "core/context.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tessel {

// Delivers a command's one answer. The table guarantees it is called exactly once.
using Responder = std::function<void(Answer)>;

// ---- argument kinds -------------------------------------------------------------------
namespace arg {

enum class Kind { Text, Number, Json, OptionalText, Bool };

struct Text {
  using type = std::string;
  static constexpr Kind kind = Kind::Text;
  const char* key;
};
struct Number {
  using type = double;
  static constexpr Kind kind = Kind::Number;
  const char* key;
};
struct Json {
  using type = json;
  static constexpr Kind kind = Kind::Json;
  const char* key;
};
struct OptionalText {
  using type = std::optional<std::string>;
  static constexpr Kind kind = Kind::OptionalText;
  const char* key;
};

struct Bool {
  using type = bool;
  static constexpr Kind kind = Kind::Bool;
  const char* key;
};

template <class... S>
struct List {
  std::tuple<S...> specs;
};

}  // namespace arg

inline arg::Text text(const char* key) { return {key}; }
inline arg::Number number(const char* key) { return {key}; }
inline arg::Json json_value(const char* key) { return {key}; }
inline arg::OptionalText optional_text(const char* key) { return {key}; }
inline arg::Bool boolean(const char* key) { return {key}; }
template <class... S>
arg::List<S...> args(S... specs) {
  return {std::tuple<S...>(specs...)};
}

// ---- binding rules --------------------------------------------------------------------
// Each binder reads one key of the page's argument object. On failure it fills `error` with
// the complete argument error text and returns nothing.
namespace binding {

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);
std::string missing_key_detail(std::string_view command, std::string_view key);
// The decoder's description of a JSON value of the wrong type, e.g.
// "invalid type: integer `5`, expected a string".
std::string type_mismatch(const json& found, std::string_view expected);

std::optional<std::string> bind(const arg::Text&, std::string_view cmd, const json& obj, std::string& error);
std::optional<double> bind(const arg::Number&, std::string_view cmd, const json& obj, std::string& error);
std::optional<json> bind(const arg::Json&, std::string_view cmd, const json& obj, std::string& error);
std::optional<bool> bind(const arg::Bool&, std::string_view cmd, const json& obj, std::string& error);
std::optional<std::optional<std::string>> bind(const arg::OptionalText&, std::string_view cmd,
                                               const json& obj, std::string& error);

}  // namespace binding

// ---- the table ------------------------------------------------------------------------
class CommandTable {
 public:
  // Sync: answered on the calling (main) thread before dispatch returns; only for bodies that
  // never wait on I/O. Async: a task on the runtime. Ordered: a task on the runtime that runs
  // after every earlier call of the same lane has ended, in the order of the calls.
  enum class Mode { Sync, Async, Ordered };

  struct ArgInfo {
    std::string key;
    arg::Kind kind;
  };
  struct Info {
    std::string name;
    Mode mode;
    std::vector<ArgInfo> args;
  };

  explicit CommandTable(Context ctx) : ctx_(ctx) {}

  // fn: Answer(const Context&, bound args...) — a plain typed function of its subsystem.
  template <class... S, class F>
  void sync(std::string name, arg::List<S...> list, F fn) {
    add(std::move(name), Mode::Sync, std::move(list), std::move(fn));
  }
  template <class... S, class F>
  void async(std::string name, arg::List<S...> list, F fn) {
    add(std::move(name), Mode::Async, std::move(list), std::move(fn));
  }

  // An async command whose calls run one at a time, in call order, with every other command of
  // `lane` (e.g. the store's writes and deletes must not overtake each other).
  template <class... S, class F>
  void ordered(const std::string& lane, std::string name, arg::List<S...> list, F fn) {
    auto& l = lanes_[lane];
    if (!l) l = std::make_shared<Lane>();
    lane_of_.insert_or_assign(name, l);
    add(std::move(name), Mode::Ordered, std::move(list), std::move(fn));
  }

  // Finds the command and answers through `respond` exactly once: sync commands before this
  // returns, async ones from a runtime thread. Returns false, without answering, when the
  // name is unknown.
  bool dispatch(std::string_view name, const json& args, Responder respond) const;

  // dispatch(), answering an unknown name with "Command NAME not found".
  void invoke(std::string_view name, const json& args, Responder respond) const;

  static std::string not_found(std::string_view name);

  std::vector<Info> list() const;
  const Context& context() const { return ctx_; }

 private:
  using Body = std::function<Answer(const Context&, const json&)>;
  struct Entry {
    Info info;
    Body body;
  };
  // The calls of one ordered lane: queued in call order, run one at a time on the runtime.
  struct Lane {
    std::mutex mu;
    std::deque<std::function<void()>> queue;
    bool running = false;
  };
  static void run_lane(const std::shared_ptr<Lane>& lane);

  template <class... S, class F>
  void add(std::string name, Mode mode, arg::List<S...> list, F fn) {
    Info info{name, mode, {}};
    std::apply([&](const auto&... s) { (info.args.push_back({s.key, s.kind}), ...); }, list.specs);
    Body body = [name, specs = list.specs, fn = std::move(fn)](const Context& ctx,
                                                               const json& obj) -> Answer {
      return bind_and_call(ctx, name, obj, specs, fn, std::index_sequence_for<S...>{});
    };
    entries_.insert_or_assign(std::move(name), Entry{std::move(info), std::move(body)});
  }

  template <class Specs, class F, std::size_t... I>
  static Answer bind_and_call(const Context& ctx, const std::string& name, const json& obj,
                              const Specs& specs, const F& fn, std::index_sequence<I...>) {
    std::string error;
    std::tuple<std::optional<typename std::tuple_element_t<I, Specs>::type>...> bound;
    // Bind in table order; the first failure decides.
    const bool ok = ((error.empty() &&
                      (std::get<I>(bound) = binding::bind(std::get<I>(specs), name, obj, error),
                       error.empty())) &&
                     ...);
    if (!ok) return Answer::fail(error);
    return fn(ctx, std::move(*std::get<I>(bound))...);
  }

  Context ctx_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, std::shared_ptr<Lane>, std::less<>> lanes_;
  std::map<std::string, std::shared_ptr<Lane>, std::less<>> lane_of_;  // by command name
};

}  // namespace tessel
