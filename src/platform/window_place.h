#pragma once

// Where the window was and how large, kept across restarts: the stored form, and the place it is
// restored to on the screens there are now.
#include "core/answer.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace tessel::platform {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct WindowPlace {
  Rect rect;                  // the size (and position) of the window when not maximised
  bool has_position = false;  // Wayland windows have no position of their own
  bool maximised = false;
  bool operator==(const WindowPlace&) const = default;
};

// The smallest window restored: a stored size below it is taken as this.
inline constexpr int kMinWindowWidth = 400;
inline constexpr int kMinWindowHeight = 300;

// The place to restore on the monitors there are now (their work areas, without panels and
// docks; `primary` indexes them): the size shrunk to fit the monitor the window lands on; a
// window on one or more monitors is moved wholly onto the one it overlapped most; a window off
// every monitor is centred on the primary one. Without monitors the place stays as stored.
WindowPlace clamp_place(WindowPlace saved, const std::vector<Rect>& work_areas, std::size_t primary);

// {width, height, maximised} plus {x, y} when there is a position; unreadable or absurd values
// (sizes outside 1…100000, positions beyond ±1000000) read as nothing.
json place_to_stored(const WindowPlace& place);
std::optional<WindowPlace> place_from_stored(const json& stored);

}  // namespace tessel::platform
