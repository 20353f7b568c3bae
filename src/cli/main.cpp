// tessel-cli: runs the app's commands without a window, for development and tests.
#include "cli/adapters.h"
#include "cli/options.h"
#include "cli/schemes.h"
#include "shell/commands.h"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace tessel::cli {

int serve_main(const Parsed& parsed);  // serve.cpp

namespace {

constexpr int kUsage = 2;

// Help that was asked for goes to stdout; misuse goes to stderr, so it never mixes with the JSON
// answers on stdout.
void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: tessel-cli invoke [options] COMMAND [ARGS_JSON]\n"
               "       tessel-cli session [options]      (JSON lines on stdin and stdout)\n"
               "       tessel-cli serve [options] --port N\n"
               "       tessel-cli list                   (the command table)\n"
               "options:\n%s",
               options_help().c_str());
}

// Writes whole lines so that concurrent answers never interleave.
class LineWriter {
 public:
  void write(const json& line) {
    // By default dump throws on invalid UTF-8; `replace` writes U+FFFD instead, so bad bytes still
    // give a line. Newlines inside strings come out escaped, so one value is one line.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Stdout to a pipe is block-buffered, so without the flush a peer waiting for this answer
    // would not see it.
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// Counts answers still owed, so the process can wait for them before it exits.
class Pending {
 public:
  // Call this before handing the request over: a Sync command answers inside invoke, so done() may
  // run before invoke returns.
  void add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void done() {
    std::lock_guard lock(mu_);
    // Notified under the lock, so wait() cannot return, and its owner cannot destroy this object,
    // while notify_all is still running.
    if (--n_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

int invoke_main(const Parsed& parsed) {
  if (parsed.positional.empty() || parsed.positional.size() > 2) {
    usage(stderr);
    return kUsage;
  }
  json args = json::object();
  if (parsed.positional.size() == 2) {
    // With exceptions off, bad JSON gives a discarded value. Valid JSON of any type passes; for a
    // non-object, binding finds no keys.
    args = json::parse(parsed.positional[1], nullptr, false);
    if (args.is_discarded()) {
      std::fprintf(stderr, "tessel-cli: ARGS_JSON is not valid JSON\n");
      return kUsage;
    }
  }
  CommandHost host(parsed.config);
  install_scripted_adapters(host, parsed);
  // The answer may arrive on another thread and uses these two by reference, so this function must
  // not return before pending.wait().
  LineWriter out;
  Pending pending;
  pending.add();
  host.table().invoke(parsed.positional[0], args, [&](Answer a) {
    out.write(a.envelope());
    pending.done();
  });
  pending.wait();
  // Status 0 means an answer was written, even one with "ok": false; callers must read the
  // envelope.
  return 0;
}

int session_main(const Parsed& parsed) {
  if (!parsed.positional.empty()) {
    usage(stderr);
    return kUsage;
  }
  CommandHost host(parsed.config);
  install_scripted_adapters(host, parsed);
  const auto schemes = scheme_handlers(host);
  LineWriter out;
  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json req = json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
      out.write({{"id", nullptr}, {"ok", false}, {"error", "request line is not a JSON object"}});
      continue;
    }
    // Answers can come out of order, since Async commands run on their own, so the id is echoed as
    // given, whatever its JSON type. Without one it is null.
    json id = req.contains("id") ? req["id"] : json(nullptr);
    if (req.contains("scheme")) {
      // A scheme that is not a string takes the "unknown scheme" path, because get<std::string>()
      // would throw on it.
      auto it = req["scheme"].is_string() ? schemes.find(req["scheme"].get<std::string>()) : schemes.end();
      if (it == schemes.end()) {
        out.write({{"id", id}, {"ok", false}, {"error", "unknown scheme"}});
        continue;
      }
      pending.add();
      // The id is captured by value because it dies with this loop pass; out and pending last
      // until the wait after the loop.
      it->second(req, [&out, &pending, id](json answer) {
        answer["id"] = id;
        out.write(answer);
        pending.done();
      });
      continue;
    }
    if (!req.contains("cmd") || !req["cmd"].is_string()) {
      out.write({{"id", id}, {"ok", false}, {"error", "request line has no \"cmd\" text"}});
      continue;
    }
    const json args = req.contains("args") ? req["args"] : json::object();
    pending.add();
    host.table().invoke(req["cmd"].get<std::string>(), args, [&out, &pending, id](Answer a) {
      json line = a.envelope();
      line["id"] = id;
      out.write(line);
      pending.done();
    });
  }
  // End of input does not drop work: the session stays until each accepted request has been
  // answered.
  pending.wait();
  return 0;
}

int list_main(const Parsed& parsed) {
  CommandHost host(parsed.config);
  // Indexed by the numeric value of arg.kind, so the order must match that enum and a new kind
  // needs an entry here.
  static const char* kinds[] = {"text", "number", "json", "optional text", "boolean"};
  for (const auto& info : host.table().list()) {
    json a = json::array();
    for (const auto& arg : info.args) a.push_back({{"key", arg.key}, {"kind", kinds[static_cast<int>(arg.kind)]}});
    std::cout << json{{"name", info.name},
                      {"mode", info.mode == CommandTable::Mode::Sync    ? "sync"
                               : info.mode == CommandTable::Mode::Async ? "async"
                                                                         : "ordered"},
                      {"args", a}}
                     .dump()
              << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return kUsage;
  }
  const std::string sub = argv[1];
  if (sub == "--help" || sub == "-h" || sub == "help") {
    usage(stdout);
    return 0;
  }
  std::vector<std::string> rest(argv + 2, argv + argc);
  std::vector<std::string> extra;
  // Only serve accepts --port; with another subcommand it is reported as an unknown option.
  if (sub == "serve") extra = {"--port"};
  std::string error;
  auto parsed = parse_options(rest, extra, error);
  if (!parsed) {
    std::fprintf(stderr, "tessel-cli: %s\n", error.c_str());
    return kUsage;
  }
  if (auto problem = parsed->config.problem()) {
    std::fprintf(stderr, "tessel-cli: configuration: %s\n", problem->c_str());
    return kUsage;
  }
  if (sub == "invoke") return invoke_main(*parsed);
  if (sub == "session") return session_main(*parsed);
  if (sub == "list") return list_main(*parsed);
  if (sub == "serve") return serve_main(*parsed);
  // The subcommand name is checked last, so a bad option or configuration is reported before an
  // unknown subcommand.
  usage(stderr);
  return kUsage;
}

}  // namespace tessel::cli

int main(int argc, char** argv) { return tessel::cli::main(argc, argv); }
