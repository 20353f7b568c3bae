#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::strings {

// The UTF-8 sequence at the start of `in` (not empty): `valid` bytes when it is one whole
// well-formed character, else 0 and `invalid` bytes, its longest prefix that could still have
// begun a character (so a lenient reader replaces exactly that many bytes).
struct Utf8Sequence {
  std::size_t valid;
  std::size_t invalid;
};
Utf8Sequence utf8_sequence(std::string_view in);

// Offset of the first byte that is not part of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF); nothing when all of it is.
std::optional<std::size_t> utf8_error(std::string_view bytes);
inline bool is_utf8(std::string_view bytes) { return !utf8_error(bytes); }

// The bytes as text the way a lenient reader takes them: a leading byte-order mark dropped and
// each ill-formed sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// ASCII letters in lower case, every other byte as it is (whatever the locale).
std::string ascii_lower(std::string_view s);

// Equal but for the case of ASCII letters (header names, schemes, origins).
bool iequals_ascii(std::string_view a, std::string_view b);

// Without leading and trailing spaces, tabs, CRs and LFs.
std::string trim(std::string_view s);

// Whether arrays and objects in a JSON text nest at most `limit` deep (strings skipped).
// Parsing, copying and writing a JSON value recurse per level, so a text nested a million
// levels deep would exhaust the stack; callers refuse such a text before decoding it.
bool json_depth_within(std::string_view json_text, std::size_t limit);

}  // namespace tessel::strings
