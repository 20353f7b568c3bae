// A sign-in that gives up takes its loopback listener with it: after the time-out answer the
// listener's port refuses connections (a late redirect finds nothing instead of a completion
// page for a sign-in the app has reported failed) and its threads have ended.
#include "auth/signin.h"
#include "shell/commands.h"
#include "support/http_server.h"
#include "support/update_kit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace tessel {
namespace {

namespace fs = std::filesystem;

bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The listener's port as it appears in the address the browser was given.
int port_in(const std::string& url) {
  for (const char* key : {"127.0.0.1%3A", "port="}) {
    if (auto at = url.find(key); at != std::string::npos) return std::atoi(url.c_str() + at + std::strlen(key));
  }
  return 0;
}

TEST(SignInListener, EndsWithTheCommandThatGivesUp) {
  test::HttpServer service([](const test::HttpRequest&) { return test::HttpReply::json(200, R"({"configured":true})"); });
  test::TempTree tree;
  const fs::path url_file = tree / "url";
  // A browser that takes the address and never comes back.
  test::write_file(tree / "browser", "#!/bin/sh\nprintf '%s' \"$1\" > '" + url_file.string() + "'\n", true);

  const struct {
    const char* name;
    Answer (*command)(const Context&);
  } cases[] = {{"google_login", auth::google_login}, {"apple_login", auth::apple_login}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(url_file);
    Config config;
    config.service_origin = service.origin();
    config.google_auth_endpoint = "http://127.0.0.1:9/o/oauth2/v2/auth";
    config.google_client_id = "client";
    config.open_command = (tree / "browser").string();
    config.signin_wait = std::chrono::milliseconds(300);
    config.signin_listener_limit = std::chrono::seconds(60);  // far beyond the wait
    CommandHost host(config);
    const int before = test::thread_count();

    const Answer a = c.command(host.table().context());
    ASSERT_FALSE(a.is_ok());
    EXPECT_EQ(a.error(), "로그인 시간이 초과됐습니다.");
    ASSERT_TRUE(test::wait_for_file(url_file));
    const int port = port_in(test::read_file(url_file));
    ASSERT_GT(port, 0) << test::read_file(url_file);
    EXPECT_FALSE(port_accepts(port)) << "the listener still takes connections after the time-out";
    int now = test::thread_count();
    for (int i = 0; i < 100 && now > before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = test::thread_count();
    }
    EXPECT_EQ(now, before) << "threads of the listener outlive the command";
  }
}

}  // namespace
}  // namespace tessel
