// The app's command line: what each launch asks for, decided before any window system.
#include "shell/launch.h"

#include <gtest/gtest.h>

namespace tessel::launch {
namespace {

TEST(Launch, OptionsAndTheirAnswers) {
  using K = Request::Kind;
  struct Case {
    std::vector<std::string> args;
    K kind;
    std::string text;  // the start of what is printed
    int status;
  };
  const Case cases[] = {
      {{}, K::Run, "", 0},
      {{"some-file.txt"}, K::Run, "", 0},  // words are ignored, as a second launch's are
      {{"-"}, K::Run, "", 0},
      {{"--version"}, K::Print, "TESSEL 0.1.73\n", 0},
      {{"--gapplication-service", "--version"}, K::Print, "TESSEL 0.1.73\n", 0},
      {{"--help"}, K::Print, "Usage: tessel", 0},
      {{"-h"}, K::Print, "Usage: tessel", 0},
      {{"--gapplication-service"}, K::Service, "", 0},
      {{"--bogus", "--version"}, K::Refuse, "tessel: unknown option --bogus\n\nUsage: tessel", 2},
      {{"-v"}, K::Refuse, "tessel: unknown option -v\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Request r = parse(c.args, "TESSEL", "0.1.73");
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_NE(usage("TESSEL").find("Opens the TESSEL window"), std::string::npos);
}

}  // namespace
}  // namespace tessel::launch
