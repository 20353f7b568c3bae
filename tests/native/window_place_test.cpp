// The window's place across restarts: restored onto the monitors there are now, and the stored
// form.
#include "platform/window_place.h"

#include <gtest/gtest.h>

namespace tessel {
namespace {

using platform::Rect;
using platform::WindowPlace;

// Two table-like tests pin down how a saved window place is used again. The first passes saved
// places through clamp_place with a given monitor list and primary index, and compares the result
// field by field. The second sends places through place_to_stored and place_from_stored, then
// feeds the reader hand-written JSON to separate what voids the whole place from what costs only
// its position.
TEST(WindowPlace, ClampedOntoTheMonitorsThereAreNow) {
  // Work areas: a laptop with a top panel, and a larger screen to its right.
  const Rect laptop{0, 27, 1366, 741}, right{1366, 0, 2560, 1440};
  // Expected numbers follow from the work areas. Hanging off the right edge, x becomes 1366 - 800
  // = 566. At x 1200 and width 1000, 166 columns lie on the laptop and 834 on the right screen, so
  // x moves to 1366. Centring 800x600 on the laptop gives x = (1366 - 800) / 2 = 283 and y = 27 +
  // 141 / 2 = 97, the half pixel dropped.
  const struct {
    const char* name;
    std::vector<Rect> monitors;
    std::size_t primary;
    WindowPlace saved;
    WindowPlace restored;
  } cases[] = {
      {"fits where it was", {laptop, right}, 0, {{100, 80, 1040, 600}, true, false}, {{100, 80, 1040, 600}, true, false}},
      {"on the second monitor", {laptop, right}, 0, {{2000, 300, 1200, 900}, true, true}, {{2000, 300, 1200, 900}, true, true}},
      {"under the panel: moved into the work area", {laptop}, 0, {{10, 0, 800, 600}, true, false}, {{10, 27, 800, 600}, true, false}},
      {"hanging off the right edge", {laptop}, 0, {{1000, 100, 800, 600}, true, false}, {{566, 100, 800, 600}, true, false}},
      {"larger than the screen: shrunk and moved in", {laptop}, 0, {{-50, 0, 2000, 1200}, true, false}, {{0, 27, 1366, 741}, true, false}},
      {"mostly on the second monitor: kept there", {laptop, right}, 0, {{1200, 100, 1000, 700}, true, false}, {{1366, 100, 1000, 700}, true, false}},
      {"the second monitor is gone: centred on the primary", {laptop}, 0, {{2000, 300, 1200, 900}, true, false}, {{83, 27, 1200, 741}, true, false}},
      {"off every monitor, the primary second", {right, laptop}, 1, {{-5000, -5000, 800, 600}, true, false}, {{283, 97, 800, 600}, true, false}},
      {"no position (Wayland): only the size", {laptop}, 0, {{0, 0, 3000, 500}, false, true}, {{0, 0, 1366, 500}, false, true}},
      {"a tiny stored size grows to the least", {laptop}, 0, {{10, 40, 20, 10}, true, false}, {{10, 40, 400, 300}, true, false}},
      {"no monitors known: as stored", {}, 0, {{-5000, 10, 1040, 720}, true, false}, {{-5000, 10, 1040, 720}, true, false}},
      {"a primary index out of range: the first", {laptop}, 7, {{9000, 9000, 800, 600}, true, false}, {{283, 97, 800, 600}, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlace got = platform::clamp_place(c.saved, c.monitors, c.primary);
    EXPECT_EQ(got.rect.x, c.restored.rect.x);
    EXPECT_EQ(got.rect.y, c.restored.rect.y);
    EXPECT_EQ(got.rect.width, c.restored.rect.width);
    EXPECT_EQ(got.rect.height, c.restored.rect.height);
    EXPECT_EQ(got.has_position, c.restored.has_position);
    EXPECT_EQ(got.maximised, c.restored.maximised);
  }
}

TEST(WindowPlace, StoredFormReadsBackAndRefusesNonsense) {
  // One place has a negative x, as on a monitor left of the primary; the other has no position but
  // is maximised, so both flags are seen in both states.
  for (const WindowPlace& p : {WindowPlace{{-1920, 40, 1040, 720}, true, false}, WindowPlace{{0, 0, 800, 600}, false, true}}) {
    EXPECT_EQ(platform::place_from_stored(platform::place_to_stored(p)), p);
  }
  // A position needs both coordinates; the rest is optional.
  const auto no_y = platform::place_from_stored(json::parse(R"({"width":900,"height":700,"x":5})"));
  // Stops the test here on a refused place, since the lines below dereference it.
  ASSERT_TRUE(no_y.has_value());
  EXPECT_FALSE(no_y->has_position);
  EXPECT_FALSE(no_y->maximised);
  // Every text is valid JSON, so the refusal has to come from place_from_stored and not from the
  // parser.
  const char* nonsense[] = {
      "null", "[]", R"({"width":900})", R"({"width":0,"height":700})", R"({"width":900,"height":-1})",
      R"({"width":900.5,"height":700})", R"({"width":"900","height":700})", R"({"width":100001,"height":700})",
  };
  for (const char* text : nonsense) EXPECT_FALSE(platform::place_from_stored(json::parse(text)).has_value()) << text;
  // An x out of range costs only the position, whereas a width out of range, as 100001 above,
  // voids the whole place.
  const auto far = platform::place_from_stored(json::parse(R"({"width":900,"height":700,"x":5000000,"y":0})"));
  ASSERT_TRUE(far.has_value());
  EXPECT_FALSE(far->has_position);
}

}  // namespace
}  // namespace tessel
