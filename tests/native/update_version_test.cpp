// Version comparison of the self-updater.
#include "update/version.h"

#include <gtest/gtest.h>

namespace tessel::update {
namespace {

TEST(UpdateVersion, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    bool greater;
  };
  const Case cases[] = {
      // The rules' own examples.
      {"v1.2.10", "1.2.9", true},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.2.3-beta", "1.2.3", false},
      {"1.2.3-2", "1.2.3", true},
      {"1.10", "1.9.9", true},
      {"1.9.9", "1.10", false},
      // White space and leading "v"s; only lower-case "v" is removed.
      {"  1.2.4\n", "1.2.3", true},
      {"\t1.2.3 ", "1.2.3", false},
      {"vvv2", "1.9", true},
      {"V2", "1.0", false},  // "V2" is not a number: 0
      {" v1.0.1", "v1.0.0 ", true},
      // "+" and "-" split like ".".
      {"1.2+5", "1.2.4", true},
      {"1-2-3", "1.2.3", false},
      // Pieces that are not numbers, empty or beyond 64 bits count as 0.
      {"1.x.5", "1.0.4", true},
      {"1..5", "1.0.5", false},
      {"1.2.", "1.2", false},
      {"18446744073709551615", "18446744073709551614", true},
      {"18446744073709551616", "1", false},  // too large: 0
      {"1.99999999999999999999999", "1.0", false},
      {"", "0", false},
      {"0.0.1", "", true},
      {"", "", false},
      // Equal versions are never greater, either way.
      {"0.1.73", "0.1.73", false},
      {"0.1.75", "0.1.73", true},
      {"0.1.73", "0.1.75", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_gt(c.a, c.b), c.greater) << '"' << c.a << "\" > \"" << c.b << '"';
}

TEST(UpdateVersion, Numbers) {
  EXPECT_EQ(version_numbers(" v1.2.10-rc+7 "), (std::vector<std::uint64_t>{1, 2, 10, 0, 7}));
  EXPECT_EQ(version_numbers("1..2"), (std::vector<std::uint64_t>{1, 0, 2}));
  EXPECT_EQ(version_numbers("-1"), (std::vector<std::uint64_t>{0, 1}));
}

}  // namespace
}  // namespace tessel::update
