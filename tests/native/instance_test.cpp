// Start-up after a self-update: waiting for the replaced instance to end.
#include "core/instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace tessel {
namespace {

TEST(ReplacedInstance, LivenessTreatsZombiesAndUnknownIdsAsEnded) {
  EXPECT_TRUE(process_alive(::getpid()));
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(-1));
  const pid_t child = ::fork();
  if (child == 0) _exit(0);
  // Not reaped yet: a zombie has ended all the same.
  for (int i = 0; i < 200 && process_alive(child); ++i) ::usleep(10000);
  EXPECT_FALSE(process_alive(child));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_alive(child));
}

TEST(ReplacedInstance, WaitsForTheReplacedProcessAndClearsTheVariable) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::usleep(300000);
    _exit(0);
  }
  ::setenv(kReplacesPidVariable, std::to_string(child).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  wait_for_replaced_instance(std::chrono::seconds(10));
  EXPECT_FALSE(process_alive(child)) << "returned before the replaced instance ended";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(std::getenv(kReplacesPidVariable), nullptr);
  ::waitpid(child, nullptr, 0);
}

TEST(ReplacedInstance, GivesUpAfterTheLimitAndIgnoresJunk) {
  ::setenv(kReplacesPidVariable, std::to_string(::getpid()).c_str(), 1);
  wait_for_replaced_instance(std::chrono::milliseconds(100));  // this process never ends here
  EXPECT_EQ(std::getenv(kReplacesPidVariable), nullptr);
  for (const char* junk : {"", "abc", "12x", "-"}) {
    ::setenv(kReplacesPidVariable, junk, 1);
    wait_for_replaced_instance(std::chrono::seconds(10));
    EXPECT_EQ(std::getenv(kReplacesPidVariable), nullptr) << junk;
  }
  wait_for_replaced_instance();  // nothing set: returns at once
}

}  // namespace
}  // namespace tessel
