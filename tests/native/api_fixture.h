#pragma once

// A service on loopback for the service-command tests: a real HTTP server whose handler the
// test chooses, and a Context whose service origin points at it.
#include "core/answer.h"
#include "core/config.h"
#include "core/context.h"
#include "shell/commands.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>

namespace tessel::test {

class ServicePeer {
 public:
  explicit ServicePeer(HttpServer::Handler handler) : server(std::move(handler)) {
    config.service_origin = server.origin();
  }
  // A service that answers every request with the same reply.
  explicit ServicePeer(HttpReply reply)
      : ServicePeer([reply](const HttpRequest&) { return reply; }) {}

  const Context& ctx() const { return ctx_; }
  // The one request the command sent.
  HttpRequest only_request() const {
    const auto all = server.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? HttpRequest{} : all.front();
  }

  HttpServer server;
  Config config;
  Registry registry;
  Runtime runtime;

 private:
  Context ctx_{config, registry, runtime};
};

// "ok:<json>" or "fail:<text>", so a table can hold either outcome.
inline std::string outcome(const Answer& a) {
  return a.is_ok() ? "ok:" + a.value().dump() : "fail:" + a.error();
}

}  // namespace tessel::test

namespace tessel::test {

// The application's command table with its service origin pointing at `origin`: commands are
// invoked the way the page invokes them, by name with a JSON object of arguments.
class AppCommands {
 public:
  explicit AppCommands(const std::string& origin) : host_(config_for(origin)) {}

  std::future<Answer> start(const std::string& name, const nlohmann::json& args) const {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    host_.table().invoke(name, args, [promise](Answer a) { promise->set_value(std::move(a)); });
    return future;
  }
  Answer call(const std::string& name, const nlohmann::json& args) const { return start(name, args).get(); }

 private:
  static Config config_for(const std::string& origin) {
    Config c;
    c.service_origin = origin;
    return c;
  }
  CommandHost host_;
};

}  // namespace tessel::test
