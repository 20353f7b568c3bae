/*
 * Fits a saved window rectangle to the current monitors and converts it to and from JSON. A stored
 * value passes through place_from_stored, which rejects unusable sizes, and clamp_place can then
 * choose a monitor and adjust the rectangle to it. A place without a position keeps that state
 * throughout, and only its size is adjusted.
 */
#include "platform/window_place.h"

#include <algorithm>

namespace tessel::platform {

namespace {

long overlap(const Rect& a, const Rect& b) {
  const long w = std::min<long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const long h = std::min<long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both sides must be positive: two negative gaps would multiply into a positive area. Rectangles
  // that only touch give 0.
  return w > 0 && h > 0 ? w * h : 0;
}

// `out` is written only on success, so a failed read leaves the caller's value as it was.
bool readable_int(const json& j, const char* key, long low, long high, int& out) {
  if (!j.contains(key) || !j[key].is_number_integer()) return false;
  const long long v = j[key].get<long long>();
  if (v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

WindowPlace clamp_place(WindowPlace saved, const std::vector<Rect>& work_areas, std::size_t primary) {
  Rect& r = saved.rect;
  r.width = std::max(r.width, kMinWindowWidth);
  r.height = std::max(r.height, kMinWindowHeight);
  if (work_areas.empty()) return saved;
  if (primary >= work_areas.size()) primary = 0;

  std::size_t home = primary;
  long best = 0;
  if (saved.has_position) {
    for (std::size_t i = 0; i < work_areas.size(); ++i) {
      const long area = overlap(r, work_areas[i]);
      // The strict comparison keeps the earlier monitor on a tie, and `best` stays 0 when the
      // window touches none.
      if (area > best) best = area, home = i;
    }
  }
  const Rect& m = work_areas[home];
  // This must precede the clamps below, whose upper bound would otherwise fall under the lower
  // one. It also lets a small monitor override the minimum size.
  r.width = std::min(r.width, m.width);
  r.height = std::min(r.height, m.height);
  if (!saved.has_position) return saved;
  if (best == 0) {
    r.x = m.x + (m.width - r.width) / 2;
    r.y = m.y + (m.height - r.height) / 2;
  } else {
    // On a monitor spanning 0 to 1920, a window 800 wide at x = 1500 moves to 1120.
    r.x = std::clamp(r.x, m.x, m.x + m.width - r.width);
    r.y = std::clamp(r.y, m.y, m.y + m.height - r.height);
  }
  return saved;
}

json place_to_stored(const WindowPlace& place) {
  json j{{"width", place.rect.width}, {"height", place.rect.height}, {"maximised", place.maximised}};
  if (place.has_position) {
    j["x"] = place.rect.x;
    j["y"] = place.rect.y;
  }
  return j;
}

std::optional<WindowPlace> place_from_stored(const json& stored) {
  constexpr long kMaxSize = 100000, kMaxOffset = 1000000;
  if (!stored.is_object()) return std::nullopt;
  WindowPlace p;
  if (!readable_int(stored, "width", 1, kMaxSize, p.rect.width) ||
      !readable_int(stored, "height", 1, kMaxSize, p.rect.height))
    return std::nullopt;
  p.has_position = readable_int(stored, "x", -kMaxOffset, kMaxOffset, p.rect.x) &&
                   readable_int(stored, "y", -kMaxOffset, kMaxOffset, p.rect.y);
  // A readable x with an unreadable y would otherwise leave half a position behind.
  if (!p.has_position) p.rect.x = p.rect.y = 0;
  p.maximised = stored.contains("maximised") && stored["maximised"].is_boolean() && stored["maximised"].get<bool>();
  return p;
}

}  // namespace tessel::platform
