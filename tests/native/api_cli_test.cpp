// Service commands driven through tessel-cli, the way the page reaches them: by name with a
// JSON argument object, the answer as one JSON line.
#include "api_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs the real tessel-cli binary against a loopback HTTP server and compares what it prints, line
// by line, with exact text. One test passes a single command on the command line and reads one
// answer; the other keeps a session open and feeds it JSON requests through standard input. The
// helper class owns the pipes and the child process, so answers have to be read before the object
// is destroyed.
extern char** environ;

namespace tessel {
namespace {

using json = nlohmann::json;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// A running tessel-cli with pipes on its standard input and output.
class Cli {
 public:
  // When a pipe cannot be made, the members keep their defaults of 0 and -1. Writes then stop at
  // once and line() returns an empty string, so the comparison in the test fails.
  explicit Cli(const std::vector<std::string>& argv) {
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // The child must not keep the parent's ends. With its own copy of in_pipe[1] open, it would
    // never see the end of its input after close_input().
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    std::vector<std::string> all = {TESSEL_CLI_PATH};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // These pointers refer to the strings inside `all`, so `all` has to be complete before this
    // loop and unchanged until the spawn.
    for (auto& a : all) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, TESSEL_CLI_PATH, &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
    // After this the parent drops its copies of the child's ends. If out_pipe[1] stayed open here,
    // line() would block at the end of the output instead of returning.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
  }
  // Input is closed before waiting, so a child that reads until the end of its input can finish;
  // waitpid then reaps it.
  ~Cli() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  void write(const std::string& text) {
    // A pipe may accept only part of the text, so the loop continues from the offset reached.
    for (std::size_t off = 0; off < text.size();) {
      const ssize_t n = ::write(in_, text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  void close_input() {
    // The -1 mark makes a second call harmless, which matters because the destructor calls this
    // again.
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The next line of output, without its newline; empty at the end of the output.
  std::string line() {
    std::string out;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') out.push_back(c);
    return out;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
};

// Runs one `tessel-cli invoke` and answers its output line.
std::string invoke(const std::string& origin, const std::string& command, const std::string& args) {
  Cli cli({"invoke", "--service-origin", origin, command, args});
  cli.close_input();
  return cli.line();
}

TEST(ApiCli, InvokeAnswersAsThePageSeesIt) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target == "/api/me")
      return HttpReply::json(200, R"({"user":{"name":"김"},"workspaces":[{"org_id":"o/1","org_name":"영업"}]})");
    // This longer prefix has to be tested first: "/api/org/departments" also matches the PATCH
    // target, which would then get the 404.
    if (r.target.rfind("/api/org/departments/", 0) == 0) return HttpReply::make(204, "");
    if (r.target.rfind("/api/org/departments", 0) == 0) return HttpReply::json(404, R"({"error":"x"})");
    if (r.target.rfind("/api/connector/discover", 0) == 0) return HttpReply::make(502, "<html>Bad Gateway</html>");
    return HttpReply::json(200, "{}");
  });
  struct Case {
    std::string command, args, line;
  };
  const Case cases[] = {
      {"get_account", R"({"jwt":"t"})",
       R"({"ok":true,"value":{"activeWorkspaceId":"o/1","email":"","name":"김","settings":null,"workspaces":[{"agentStatus":"none","department":null,"id":"o/1","locale":null,"name":"영업","plan":"free","planStatus":"none","role":"member"}],"wsName":"영업"}})"},
      {"get_departments", R"({"jwt":"t","orgId":"o/1"})",
       R"({"error":"HTTP status client error (404 Not Found) for url ()" + server.origin() +
           R"x(/api/org/departments?ws=o%2F1)","ok":false})x"},
      {"connector_discover", R"({"jwt":"t","orgId":"o","body":null})", R"({"ok":true,"value":{"body":{},"status":502}})"},
      {"get_account", "{}",
       R"({"error":"invalid args `jwt` for command `get_account`: command get_account missing required key jwt","ok":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(server.origin(), c.command, c.args), c.line) << c.command;
  }
  // The PATCH sent by the department editor, answered 204: the parent went out as null.
  EXPECT_EQ(invoke(server.origin(), "set_department_parent", R"({"jwt":"t","orgId":"o","deptId":"d/1","parentId":null})"),
            R"({"ok":true,"value":{}})");
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty()) << "no request reached the service";
  const auto last = requests.back();
  EXPECT_EQ(last.target, "/api/org/departments/d%2F1?ws=o");
  EXPECT_EQ(last.body, R"({"parentId":null})");
}

TEST(ApiCli, SessionAnswersWhileAnotherCallIsPending) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target.rfind("/api/org/positions", 0) == 0) return HttpReply::never();
    return HttpReply::json(200, R"({"token":"wt"})");
  });
  Cli cli({"session", "--service-origin", server.origin()});
  cli.write(R"({"id":1,"cmd":"get_positions","args":{"jwt":"t","orgId":"o"}})" "\n");
  // Without this wait the second command could be answered before the first had reached the
  // service, and the test would not show any overtaking.
  ASSERT_TRUE(server.wait_for_requests(1));
  cli.write(R"({"id":2,"cmd":"get_worker_token","args":{"jwt":"t","orgId":"o"}})" "\n");
  // Closing the input does not drop the pending call: its answer is still expected below.
  cli.close_input();
  EXPECT_EQ(cli.line(), R"({"id":2,"ok":true,"value":"wt"})");
  // The first call is still open; it ends only when the service goes away.
  server.close();
  EXPECT_EQ(cli.line(), R"({"error":"error sending request for url ()" + server.origin() +
                            R"x(/api/org/positions?ws=o)","id":1,"ok":false})x");
  EXPECT_EQ(cli.line(), "");
}

}  // namespace
}  // namespace tessel
