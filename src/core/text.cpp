/*
 * Checks and repairs UTF-8 and offers small text helpers that ignore the locale. The strict check
 * and the lenient conversion both step through utf8_sequence, so they agree on what is well
 * formed; each passes ASCII bytes itself and calls it for the rest. The JSON depth check only
 * scans and builds no values.
 */
#include "core/text.h"

#include <algorithm>

namespace tessel::strings {

Utf8Sequence utf8_sequence(std::string_view in) {
  const unsigned char c = static_cast<unsigned char>(in[0]);
  if (c < 0x80) return {1, 0};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;  // no overlong forms
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
  else if (c == 0xF0) len = 4, lo = 0x90;  // no overlong forms
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;  // nothing above U+10FFFF
  else return {0, 1};
  // Counts the bytes that fit so far. E2 82 41 stops at 41 and gives {0, 2}, leaving the 41 to be
  // read as a character of its own.
  std::size_t good = 1;
  while (good < len && good < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[good]);
    if (good == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    ++good;
  }
  return good == len ? Utf8Sequence{len, 0} : Utf8Sequence{0, good};
}

std::optional<std::size_t> utf8_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto seq = utf8_sequence(s.substr(i));
    if (seq.valid == 0) return i;
    i += seq.valid;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view in) {
  if (in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    std::size_t run = 0;  // a valid run is copied at once
    Utf8Sequence seq{0, 0};
    while (run < in.size()) {
      if (static_cast<unsigned char>(in[run]) < 0x80) {
        ++run;
        continue;
      }
      seq = utf8_sequence(in.substr(run));
      if (seq.valid == 0) break;
      run += seq.valid;
    }
    out.append(in.substr(0, run));
    in.remove_prefix(run);
    if (in.empty()) break;
    // Input left over here means the scan stopped at an ill-formed sequence, so seq.invalid is at
    // least 1 and the loop advances.
    out += "\xEF\xBF\xBD";
    in.remove_prefix(seq.invalid);
  }
  return out;
}

namespace {
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal reads as many characters from b as a holds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Bracket kinds are not matched and the text is not validated. "[[1]]" reaches depth 2, so it
// fails a limit of 1.
bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Returns at the first level too deep, without reading the rest.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace tessel::strings
