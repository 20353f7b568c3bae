/*
 * Turns version strings into lists of numbers and compares those lists. version_gt passes both
 * arguments through version_numbers, which cleans and splits the text and has piece_number convert
 * each part. A malformed part becomes 0 rather than an error, so a comparison gives an answer for
 * any text.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace tessel::update {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

namespace {

std::uint64_t piece_number(std::string_view piece) {
  if (piece.empty()) return 0;
  if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;  // too large
  return n;
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  std::string_view v = trim(version);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  // i runs one past the last character so the final piece is stored too: "1.2.3-beta" gives 1, 2,
  // 3, 0, and an empty version gives a single 0.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '.' || v[i] == '-' || v[i] == '+') {
      out.push_back(piece_number(v.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

bool version_gt(std::string_view a, std::string_view b) {
  const auto x = version_numbers(a);
  const auto y = version_numbers(b);
  const std::size_t n = std::max(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = i < x.size() ? x[i] : 0;
    const std::uint64_t q = i < y.size() ? y[i] : 0;
    // The first difference decides, so "1.2.0-2" ranks above "1.2.0": 2 against a padded 0.
    if (p != q) return p > q;
  }
  return false;
}

}  // namespace tessel::update
