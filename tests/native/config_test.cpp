// Which service and worker origins a configuration accepts: the secure schemes anywhere, the
// plain ones only for loopback peers; tessel-cli and the app refuse anything else at start.
#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tessel {
namespace {

// Fills the remaining fields with values that problem() accepts, as the rows expecting no problem
// show, so a reported problem comes from the origins or from what a test changes afterwards.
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
      // The text after the macro is evaluated only when the check fails, so the optional is not
      // dereferenced while it is empty.
      EXPECT_FALSE(problem.has_value()) << c.service << " " << c.worker << ": " << *problem;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional and has to be
      // skipped when it is empty.
      ASSERT_TRUE(problem.has_value()) << c.service << " " << c.worker;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST(ConfigOrigins, TesselCliRefusesAPlainOriginOffLoopback) {
  // popen in read mode captures standard output alone, so 2>&1 has the shell merge standard error
  // into it. The message is then found on whichever stream the program used.
  const std::string cmd = std::string(TESSEL_CLI_PATH) +
                          " list --service-origin http://api.example.com --worker-origin wss://w.example.com 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // The output was read to its end first, so the program cannot stall on a full pipe. pclose gives
  // a wait status rather than a plain exit code, hence the comparison with zero and not with a
  // particular number.
  const int status = ::pclose(p);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("configuration: service origin must use https:"), std::string::npos) << out;
}

// The ports a test or demo build's loopback peers are moved to: every setting naming the same
// host and port follows, nothing else does, and a value that cannot be used changes nothing.
TEST(ConfigPortOverrides, MoveEveryLoopbackSettingOrNone) {
  // A null or empty port means no override. The five settings after the ports are the values
  // expected afterwards, and they are null in rows that expect a problem.
  const struct {
    const char* service_port;
    const char* worker_port;
    const char* service;
    const char* worker;
    const char* google;
    const char* manifest;
    const char* connect;  // extra connect-src, space-separated
    const char* problem;  // nullptr: usable; else a part of the message
  } cases[] = {
      {nullptr, "", "http://127.0.0.1:8787", "ws://127.0.0.1:8788", "http://127.0.0.1:8787/demo/google/authorize",
       "http://127.0.0.1:8787/updates/latest.json",
       "http://127.0.0.1:8787 ws://127.0.0.1:8787 http://127.0.0.1:8788 ws://127.0.0.1:8788", nullptr},
      {"41001", "41002", "http://127.0.0.1:41001", "ws://127.0.0.1:41002", "http://127.0.0.1:41001/demo/google/authorize",
       "http://127.0.0.1:41001/updates/latest.json",
       "http://127.0.0.1:41001 ws://127.0.0.1:41001 http://127.0.0.1:41002 ws://127.0.0.1:41002", nullptr},
      // Swapped ports: a moved value is not moved again.
      {"8788", "8787", "http://127.0.0.1:8788", "ws://127.0.0.1:8787", "http://127.0.0.1:8788/demo/google/authorize",
       "http://127.0.0.1:8788/updates/latest.json",
       "http://127.0.0.1:8788 ws://127.0.0.1:8788 http://127.0.0.1:8787 ws://127.0.0.1:8787", nullptr},
      {"9000", nullptr, "http://127.0.0.1:9000", "ws://127.0.0.1:8788", "http://127.0.0.1:9000/demo/google/authorize",
       "http://127.0.0.1:9000/updates/latest.json",
       "http://127.0.0.1:9000 ws://127.0.0.1:9000 http://127.0.0.1:8788 ws://127.0.0.1:8788", nullptr},
      {"0", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "TESSEL_SERVICE_PORT is not a port: 0"},
      {"65536", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "TESSEL_SERVICE_PORT is not a port: 65536"},
      {"80 ", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "TESSEL_SERVICE_PORT is not a port"},
      {"9000", "-1", nullptr, nullptr, nullptr, nullptr, nullptr, "TESSEL_WORKER_PORT is not a port: -1"},
  };
  for (const auto& t : cases) {
    Config c = with_origins("http://127.0.0.1:8787", "ws://127.0.0.1:8788");
    c.google_auth_endpoint = "http://127.0.0.1:8787/demo/google/authorize";
    c.update_manifest_url = "http://127.0.0.1:8787/updates/latest.json";
    c.extra_connect_src = split_list("http://127.0.0.1:8787 ws://127.0.0.1:8787 http://127.0.0.1:8788 ws://127.0.0.1:8788", ' ');
    const Config before = c;
    // Reports nothing to the caller itself. A bad value is remembered in the configuration and
    // comes out of problem() later.
    apply_port_overrides(c, t.service_port, t.worker_port);
    SCOPED_TRACE(std::string(t.service_port ? t.service_port : "-") + " " + (t.worker_port ? t.worker_port : "-"));
    if (t.problem != nullptr) {
      ASSERT_TRUE(c.problem().has_value());
      EXPECT_NE(c.problem()->find(t.problem), std::string::npos) << *c.problem();
      // The row with 9000 and -1 matters most here: the service port alone is valid, yet the
      // service origin has to stay at 8787. Both values must be checked before either is applied.
      EXPECT_EQ(c.service_origin, before.service_origin);
      EXPECT_EQ(c.worker_origin, before.worker_origin);
      EXPECT_EQ(c.extra_connect_src, before.extra_connect_src);
      // The expected settings are null from here on, and comparing a string with a null pointer is
      // undefined.
      continue;
    }
    EXPECT_EQ(c.problem(), std::nullopt);
    EXPECT_EQ(c.service_origin, t.service);
    EXPECT_EQ(c.worker_origin, t.worker);
    EXPECT_EQ(c.google_auth_endpoint, t.google);
    EXPECT_EQ(c.update_manifest_url, t.manifest);
    EXPECT_EQ(c.extra_connect_src, split_list(t.connect, ' '));
  }
}

TEST(ConfigPortOverrides, OnlyLoopbackOriginsMoveAndOtherPortsStay) {
  // An origin off loopback is never moved (a build with real origins is no place for this).
  Config remote = with_origins("https://api.example.com", "wss://worker.example.com");
  // The worker port is null, so whatever problem follows comes from the service origin. Asking to
  // move a remote origin is reported, not silently ignored.
  apply_port_overrides(remote, "9000", nullptr);
  EXPECT_EQ(remote.service_origin, "https://api.example.com");
  ASSERT_TRUE(remote.problem().has_value());
  EXPECT_NE(remote.problem()->find("moves only a loopback origin"), std::string::npos);
  // A port-less origin, other ports of the same host, a longer port with the same first digits
  // and a host that only ends like the origin's stay as they are.
  Config c = with_origins("http://localhost", "ws://127.0.0.1:87");
  c.extra_connect_src = {"http://localhost:8080", "ws://127.0.0.1:8787", "http://localhost", "http://my-localhost",
                         "ws://127.0.0.1:87/x"};
  apply_port_overrides(c, "9000", "9001");
  // Entries that match neither origin are left alone without being counted as a problem.
  EXPECT_EQ(c.problem(), std::nullopt);
  EXPECT_EQ(c.service_origin, "http://localhost:9000");
  EXPECT_EQ(c.worker_origin, "ws://127.0.0.1:9001");
  EXPECT_EQ(c.extra_connect_src, (std::vector<std::string>{"http://localhost:8080", "ws://127.0.0.1:8787", "http://localhost:9000",
                                                           "http://my-localhost", "ws://127.0.0.1:9001/x"}));
}

}  // namespace
}  // namespace tessel
