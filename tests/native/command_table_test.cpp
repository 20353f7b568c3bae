// The command table: lookup, argument binding texts, sync/async answering.
#include "core/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tessel {
namespace {

// Registers small command bodies on a fresh table for each test, then checks how arguments are
// bound, how failures are worded, and how synchronous, asynchronous and ordered commands are run.
// Most tests go through a helper that invokes a command and blocks until it is answered, which
// works for every kind of command. Tests that need several calls in flight, or want to see what
// dispatch itself returns, talk to the table directly. The config, registry and runtime are
// declared ahead of the table because its context is built from them.
struct CommandTableTest : ::testing::Test {
  Config config;
  Registry registry;
  Runtime runtime;
  CommandTable table{Context{config, registry, runtime}};

  // Invokes and waits for the one answer.
  Answer call(std::string_view name, const json& args) {
    // The promise turns the callback into a return value. A command that never answers would leave
    // f.get() blocked, so a lost answer shows up as a hang, not as a failed check.
    std::promise<Answer> p;
    auto f = p.get_future();
    table.invoke(name, args, [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
};

Answer echo_text(const Context&, std::string s) { return Answer::ok(s); }

TEST_F(CommandTableTest, UnknownNameIsNotFoundAndNotAnswered) {
  bool answered = false;
  // dispatch reports an unknown name through its return value and leaves the callback alone;
  // invoke, used by call() below, turns the same case into a failed answer.
  EXPECT_FALSE(table.dispatch("get_acount", json::object(), [&](Answer) { answered = true; }));
  EXPECT_FALSE(answered);
  const Answer a = call("get_acount", json::object());
  ASSERT_FALSE(a.is_ok());
  EXPECT_EQ(a.error(), "Command get_acount not found");
  // Names compare exactly.
  table.sync("get_account", args(), [](const Context&) { return Answer::ok(1); });
  EXPECT_EQ(call("Get_account", json::object()).error(), "Command Get_account not found");
  // The trailing space is kept in the lookup and in the message, which is why two spaces precede
  // "not found".
  EXPECT_EQ(call("get_account ", json::object()).error(), "Command get_account  not found");
  EXPECT_TRUE(call("get_account", json::object()).is_ok());
}

TEST_F(CommandTableTest, BindingErrorTexts) {
  table.sync("t", args(text("jwt")), echo_text);
  table.sync("n", args(number("x")), [](const Context&, double x) { return Answer::ok(x); });
  table.sync("o", args(optional_text("parentId")), [](const Context&, std::optional<std::string> p) {
    return Answer::ok(p ? json(*p) : json(nullptr));
  });
  struct Case {
    const char* cmd;
    json args;
    const char* error;
  };
  // The texts keep the JSON type visible: 2.0 is reported as floating point `2.0`, not as an
  // integer, and strings are quoted with their quotes, backslashes and newlines escaped.
  const Case cases[] = {
      {"t", json::object(), "invalid args `jwt` for command `t`: command t missing required key jwt"},
      {"t", {{"jwt", 5}}, "invalid args `jwt` for command `t`: invalid type: integer `5`, expected a string"},
      {"t", {{"jwt", -5}}, "invalid args `jwt` for command `t`: invalid type: integer `-5`, expected a string"},
      {"t", {{"jwt", 1.5}}, "invalid args `jwt` for command `t`: invalid type: floating point `1.5`, expected a string"},
      {"t", {{"jwt", 2.0}}, "invalid args `jwt` for command `t`: invalid type: floating point `2.0`, expected a string"},
      {"t", {{"jwt", nullptr}}, "invalid args `jwt` for command `t`: invalid type: null, expected a string"},
      {"t", {{"jwt", true}}, "invalid args `jwt` for command `t`: invalid type: boolean `true`, expected a string"},
      {"t", {{"jwt", json::array()}}, "invalid args `jwt` for command `t`: invalid type: sequence, expected a string"},
      {"t", {{"jwt", json::object()}}, "invalid args `jwt` for command `t`: invalid type: map, expected a string"},
      {"n", {{"x", "12"}}, "invalid args `x` for command `n`: invalid type: string \"12\", expected f64"},
      {"n", {{"x", "a\"b\\c\nd"}}, "invalid args `x` for command `n`: invalid type: string \"a\\\"b\\\\c\\nd\", expected f64"},
      {"n", {{"x", nullptr}}, "invalid args `x` for command `n`: invalid type: null, expected f64"},
      {"n", json::object(), "invalid args `x` for command `n`: command n missing required key x"},
      {"o", {{"parentId", 7}}, "invalid args `parentId` for command `o`: invalid type: integer `7`, expected a string"},
      // An argument object that is not an object has no keys.
      {"t", json::array({"jwt"}), "invalid args `jwt` for command `t`: command t missing required key jwt"},
      {"t", nullptr, "invalid args `jwt` for command `t`: command t missing required key jwt"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.cmd, c.args);
    // Stops here if a row binds after all, before error() is read from a successful answer.
    ASSERT_FALSE(a.is_ok()) << c.args.dump();
    EXPECT_EQ(a.error(), c.error) << c.args.dump();
  }
}

TEST_F(CommandTableTest, ValuesThatBind) {
  table.sync("n", args(number("x")), [](const Context&, double x) { return Answer::ok(x); });
  // The marker text separates "no value" from an empty string: a missing key and a null both give
  // the marker, while "" arrives as a real, empty value.
  table.sync("o", args(optional_text("parentId")), [](const Context&, std::optional<std::string> p) {
    return Answer::ok(p ? json(*p) : json("<absent>"));
  });
  // For a raw JSON argument null is a value like any other, but the key must be there; optional
  // text accepts a missing key.
  table.sync("j", args(json_value("body")), [](const Context&, json b) { return Answer::ok(json{{"got", b}}); });
  EXPECT_EQ(call("n", {{"x", 12}}).value(), json(12.0));
  // The equality above would also hold for the integer 12, so the type is checked separately to
  // prove the conversion to double.
  EXPECT_TRUE(call("n", {{"x", 12}}).value().is_number_float());
  EXPECT_EQ(call("n", {{"x", -3.25}}).value(), json(-3.25));
  EXPECT_EQ(call("o", json::object()).value(), "<absent>");
  EXPECT_EQ(call("o", {{"parentId", nullptr}}).value(), "<absent>");
  EXPECT_EQ(call("o", {{"parentId", ""}}).value(), "");
  EXPECT_EQ(call("j", {{"body", nullptr}}).value(), (json{{"got", nullptr}}));
  EXPECT_EQ(call("j", {{"body", {1, "a"}}}).value(), (json{{"got", {1, "a"}}}));
  EXPECT_EQ(call("j", json::object()).error(), "invalid args `body` for command `j`: command j missing required key body");
  // Keys that are not listed are ignored; Korean text passes through byte for byte.
  table.sync("t", args(text("jwt")), echo_text);
  EXPECT_EQ(call("t", {{"jwt", "세션🙂"}, {"extra", 1}}).value(), "세션🙂");
}

TEST_F(CommandTableTest, FirstBindingErrorInTableOrderWins) {
  table.sync("p", args(text("jwt"), text("orgId"), number("x")),
             [](const Context&, std::string, std::string, double) { return Answer::ok(); });
  // Here x has the wrong type and jwt is missing; the jwt error wins because it is listed first.
  // The next call has a bad orgId and no x, and reports orgId.
  EXPECT_EQ(call("p", {{"x", "no"}}).error(),
            "invalid args `jwt` for command `p`: command p missing required key jwt");
  EXPECT_EQ(call("p", {{"jwt", "a"}, {"orgId", 1}}).error(),
            "invalid args `orgId` for command `p`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(call("p", {{"jwt", "a"}, {"orgId", "b"}}).error(),
            "invalid args `x` for command `p`: command p missing required key x");
}

TEST_F(CommandTableTest, SyncAnswersBeforeDispatchReturnsOnTheCallingThread) {
  std::thread::id ran_on;
  table.sync("s", args(), [&](const Context&) {
    ran_on = std::this_thread::get_id();
    return Answer::ok("done");
  });
  std::optional<Answer> got;
  // No waiting is needed before reading `got`: a synchronous command has run its body and called
  // back by the time dispatch returns.
  ASSERT_TRUE(table.dispatch("s", json::object(), [&](Answer a) { got = std::move(a); }));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value(), "done");
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(CommandTableTest, AsyncBindingErrorsAreAnsweredFromTheTask) {
  // Atomic because an asynchronous body may run on another thread than the check below.
  std::atomic<bool> body_ran{false};
  table.async("a", args(text("jwt")), [&](const Context&, std::string) {
    body_ran = true;
    return Answer::ok();
  });
  EXPECT_EQ(call("a", json::object()).error(),
            "invalid args `jwt` for command `a`: command a missing required key jwt");
  EXPECT_FALSE(body_ran);
}

TEST_F(CommandTableTest, ConcurrentAsyncCallsEachGetTheirOwnAnswerInAnyOrder) {
  // The first call blocks until the second has answered, so they must run at the same time.
  std::promise<void> second_done;
  // A shared future can be copied into the command body, and waiting on it is allowed from a const
  // lambda.
  auto second_done_f = second_done.get_future().share();
  table.async("slow", args(text("v")), [second_done_f](const Context&, std::string v) {
    second_done_f.wait();
    return Answer::ok(v);
  });
  table.async("fast", args(text("v")), [](const Context&, std::string v) { return Answer::ok(v); });

  std::promise<Answer> a1, a2;
  // Run one after the other, these calls would deadlock: "slow" waits for a signal that is given
  // only once "fast" has been answered.
  table.invoke("slow", {{"v", "one"}}, [&](Answer a) { a1.set_value(std::move(a)); });
  table.invoke("fast", {{"v", "two"}}, [&](Answer a) {
    a2.set_value(std::move(a));
    second_done.set_value();
  });
  EXPECT_EQ(a2.get_future().get().value(), "two");
  EXPECT_EQ(a1.get_future().get().value(), "one");
}

TEST_F(CommandTableTest, ManyBlockedCallsDoNotStarveANewOne) {
  // Bodies may block indefinitely (a request the server never answers); others still run.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  table.async("hang", args(), [&](const Context&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return Answer::ok();
  });
  table.async("quick", args(), [](const Context&) { return Answer::ok(42); });
  std::atomic<int> hung_answers{0};
  // All of these block on `release`, which is still false when "quick" is called. A fixed pool of
  // 40 or fewer threads could be used up here, and the next line would then hang.
  for (int i = 0; i < 40; ++i) table.invoke("hang", json::object(), [&](Answer) { ++hung_answers; });
  EXPECT_EQ(call("quick", json::object()).value(), 42);
  {
    // The flag changes under the mutex so that a body which has just found it false, but is not
    // yet waiting, cannot miss the notification.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The answers arrive from other threads, so the count is read only after the runtime has gone
  // idle. The bodies also use the mutex and condition variable of this function, which must
  // outlive them.
  runtime.wait_idle();
  EXPECT_EQ(hung_answers.load(), 40);
}

TEST_F(CommandTableTest, OrderedCallsRunOneAtATimeInCallOrderOffTheCallingThread) {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0}, most{0};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  const auto step = [&](const Context&, double n) {
    const int now = ++running;
    // Raises `most` to `now` unless it is already as high. A failed exchange reloads m, so the
    // loop ends once another thread has stored a value at least as large. Two overlapping bodies
    // would leave 2 here.
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    if (std::this_thread::get_id() == caller) on_caller = true;
    // The first call is slow: later ones would overtake it if they ran beside it.
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      // The lock keeps the list intact even if bodies did overlap, so the test would report a
      // wrong order instead of corrupting the vector.
      std::lock_guard lock(mu);
      order.push_back(static_cast<int>(n));
    }
    --running;
    return Answer::ok(n);
  };
  // Both commands name the same lane, so the ordering has to hold across them and not just within
  // each one.
  table.ordered("lane", "write", args(number("n")), step);
  table.ordered("lane", "remove", args(number("n")), step);
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 12; ++i) {
    // The callback shares ownership of the promise, which therefore outlives this loop iteration.
    auto p = std::make_shared<std::promise<Answer>>();
    answers.push_back(p->get_future());
    // Calls 2, 5, 8 and 11 go to "remove" and the rest to "write", so the two names alternate
    // within the lane.
    table.invoke(i % 3 == 2 ? "remove" : "write", {{"n", i}}, [p](Answer a) { p->set_value(std::move(a)); });
  }
  // Collecting every answer first means that all twelve bodies have added their number before
  // `order` is read without the lock.
  for (auto& a : answers) EXPECT_TRUE(a.get().is_ok());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(most, 1);
  EXPECT_FALSE(on_caller);
}

TEST_F(CommandTableTest, ABodyThatThrowsStillAnswersOnce) {
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void. A standard exception adds its message to the answer; the thrown int in the next
  // command has none, so only the general text remains.
  table.async("boom", args(), [](const Context&) -> Answer { throw std::runtime_error("bad"); });
  table.sync("sboom", args(), [](const Context&) -> Answer { throw 7; });
  EXPECT_EQ(call("boom", json::object()).error(), "internal error: bad");
  EXPECT_EQ(call("sboom", json::object()).error(), "internal error");
}

// A successful answer without a value still carries an explicit null, and a failure has an error
// text in place of the value key.
TEST(Answer, Envelope) {
  EXPECT_EQ(Answer::ok().envelope().dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(Answer::fail("no_session").envelope().dump(), R"({"error":"no_session","ok":false})");
}

}  // namespace
}  // namespace tessel
