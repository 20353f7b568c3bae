/*
 * Checks UTF-8 strictly and converts between bytes and code points. valid and decode both step
 * through the text with next, so they agree on what is well-formed: valid stops at the first bad
 * byte, while decode puts U+FFFD in its place. lossy re-encodes only text that valid rejects.
 */
#include "dm_media/utf8.h"

namespace tessel::dm_media::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at `i` (1 to 4) with its value, or 0 when ill-formed.
std::size_t next(std::string_view s, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Keeps the loop from reading past the end when a sequence is cut short. The caller must pass an
  // `i` inside the text, as the first byte is read unchecked.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    // Each further byte adds six bits: E2 86 92 goes from 0x2 to 0x86 to 0x2192.
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

// Does not check its input: surrogates or values above U+10FFFF would give ill-formed bytes.
// U+00E9 becomes C3 A9.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool valid(std::string_view bytes) {
  char32_t c = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = next(bytes, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::vector<char32_t> decode(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  char32_t c = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = next(bytes, i, c);
    out.push_back(n == 0 ? kReplacement : c);
    // Moves on by a single byte after an error, so a good sequence right behind it is still found.
    // A cut-off E2 86 gives two replacement characters.
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string encode(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append(out, c);
  return out;
}

std::string lossy(std::string_view bytes) { return valid(bytes) ? std::string(bytes) : encode(decode(bytes)); }

}  // namespace tessel::dm_media::utf8
