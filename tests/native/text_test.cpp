// UTF-8 checks, the lenient reading and the JSON depth guard shared by every edge.
#include "core/text.h"

#include <gtest/gtest.h>

namespace tessel::strings {
namespace {

TEST(Utf8, WellFormedAndWhereItBreaks) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> error;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"eyJhbGciOiJIUzI1NiJ9.e30.sig", std::nullopt},
      {"세션 토큰", std::nullopt},
      {"\xF0\x9F\x99\x82", std::nullopt},       // U+1F642
      {std::string("a\0b", 3), std::nullopt},  // U+0000 is text too
      {"\xF4\x8F\xBF\xBF", std::nullopt},       // U+10FFFF
      {"\xEF\xBF\xBD", std::nullopt},           // U+FFFD
      {"\xFF", 0},
      {"\xC0\xAF", 0},                          // overlong '/'
      {"\xE0\x80\xAF", 0},                      // overlong
      {"\xED\xA0\x80", 0},                      // surrogate U+D800
      {"\xF4\x90\x80\x80", 0},                  // above U+10FFFF
      {"ok\xF0\x9F\x99", 2},                    // truncated
      {"abc\x80", 3},                           // stray continuation
      {"\xE2\x82", 0},                          // truncated at the end
      {"\xC2\x41", 0},                          // bad continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_error(c.bytes), c.error) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_utf8(c.bytes), !c.error.has_value()) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, LossyReadingReplacesEachBrokenSequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},                      // byte-order mark dropped
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                        // one mark for a cut sequence
      {"\xF0\x9F\x99", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // no valid prefix: one each
      {"영\xFF업", "영\xEF\xBF\xBD업"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(JsonDepth, CountsNestingOutsideStrings) {
  EXPECT_TRUE(json_depth_within("{}", 1));
  EXPECT_FALSE(json_depth_within("[[]]", 1));
  EXPECT_TRUE(json_depth_within(R"({"a":"[[[[[[","b":"\"[[["})", 1));
  EXPECT_TRUE(json_depth_within(std::string(100, '[') + std::string(100, ']'), 100));
  EXPECT_FALSE(json_depth_within(std::string(1000000, '['), 128));
  EXPECT_TRUE(json_depth_within("[]]]]]][", 1));  // stray closers never go below zero
}

}  // namespace
}  // namespace tessel::strings
