// The system tests' forwarding proxy (tests/native/support/http_proxy.h) as a program: prints
// {"port":N} once it listens, then one JSON line for every request it carries ({"method",
// "target", "userAgent", "proxyAuthorization"}), and runs until it is ended by a signal.
#include "support/http_proxy.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <mutex>

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the proxy's threads inherit the mask

  std::mutex out;
  tessel::test::HttpProxy proxy([&out](const tessel::test::HttpProxy::Seen& s) {
    const nlohmann::json line{{"method", s.method},
                              {"target", s.target},
                              {"userAgent", s.user_agent},
                              {"proxyAuthorization", !s.proxy_authorization.empty()}};
    std::lock_guard lock(out);
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
  });
  {
    std::lock_guard lock(out);
    std::printf("{\"port\":%d}\n", proxy.port());
    std::fflush(stdout);
  }
  int sig = 0;
  sigwait(&stop, &sig);
  proxy.close();
  return 0;
}
