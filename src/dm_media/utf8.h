#pragma once

// Small UTF-8 helpers for the media subsystem (names and paths arrive as bytes).
#include <string>
#include <string_view>
#include <vector>

namespace tessel::dm_media::utf8 {

bool valid(std::string_view bytes);

// Unicode scalar values; each ill-formed sequence becomes U+FFFD.
std::vector<char32_t> decode(std::string_view bytes);
std::string encode(const std::vector<char32_t>& chars);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace tessel::dm_media::utf8
