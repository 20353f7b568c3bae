#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessel::update {

// The numbers of a dotted version: white space trimmed, every leading lower-case "v" removed,
// split at ".", "-" and "+"; a piece that is empty, not all digits or beyond 64 bits counts 0.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// True when version a is greater than b, comparing the numbers position by position (a
// missing position counts 0): "1.2.10" > "1.2.9", "1.2" == "1.2.0", "1.2.3-beta" == "1.2.3".
bool version_gt(std::string_view a, std::string_view b);

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view s);

}  // namespace tessel::update
