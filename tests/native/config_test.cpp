// Which service and worker origins a configuration accepts: the secure schemes anywhere, the
// plain ones only for loopback peers; tessel-cli and the app refuse anything else at start.
#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tessel {
namespace {

Config with_origins(const std::string& service, const std::string& worker) {
  Config c;
  c.product_name = "TESSEL";
  c.bundle_id = "com.example.test";
  c.service_origin = service;
  c.worker_origin = worker;
  c.link_domains = {"google.com"};
  return c;
}

TEST(ConfigOrigins, PlainSchemesOnlyForLoopback) {
  const struct {
    const char* service;
    const char* worker;
    const char* problem;  // nullptr: usable; else a part of the message
  } cases[] = {
      {"https://api.example.com", "wss://worker.example.com", nullptr},
      {"https://api.example.com:8443", "wss://worker.example.com:9443", nullptr},
      {"http://127.0.0.1:8787", "ws://127.0.0.1:8788", nullptr},
      {"http://127.1.2.3", "ws://[::1]:8788", nullptr},
      {"http://localhost:8787", "ws://LOCALHOST", nullptr},
      {"http://app.localhost:1", "ws://a.b.localhost", nullptr},
      {"http://api.example.com", "wss://worker.example.com", "service origin must use https:"},
      {"https://api.example.com", "ws://worker.example.com", "worker origin must use wss:"},
      {"http://10.0.0.1:8787", "wss://w.example.com", "service origin must use https:"},
      {"http://127.0.0.1.example.com", "wss://w.example.com", "service origin must use https:"},
      {"http://localhost.example.com", "wss://w.example.com", "service origin must use https:"},
      {"http://127.0.0", "wss://w.example.com", "service origin must use https:"},
      {"http://[::2]:1", "wss://w.example.com", "service origin must use https:"},
      {"http://[::1]x", "wss://w.example.com", "service origin must use https:"},
      {"https://api.example.com", "https://worker.example.com", "worker origin is not a wss: origin"},
      {"ftp://api.example.com", "wss://w.example.com", "service origin is not a https: origin"},
      {"https://api.example.com/path", "wss://w.example.com", "service origin is not a https: origin"},
  };
  for (const auto& c : cases) {
    const auto problem = with_origins(c.service, c.worker).problem();
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem.has_value()) << c.service << " " << c.worker << ": " << *problem;
    } else {
      ASSERT_TRUE(problem.has_value()) << c.service << " " << c.worker;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST(ConfigOrigins, TesselCliRefusesAPlainOriginOffLoopback) {
  const std::string cmd = std::string(TESSEL_CLI_PATH) +
                          " list --service-origin http://api.example.com --worker-origin wss://w.example.com 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = ::pclose(p);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("configuration: service origin must use https:"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessel
