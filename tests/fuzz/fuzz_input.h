#pragma once
// Helpers shared by the fuzz targets: the input split into fields, and a check that ends the
// run with a message libFuzzer keeps beside the crashing input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::fuzz {

// The input's bytes split at NUL into exactly `count` fields (missing ones empty; the last one
// takes the rest, NULs included).
inline std::vector<std::string> fields(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const auto nul = rest.find('\0');
    out.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  }
  out.emplace_back(rest);
  return out;
}

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property broken: %s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

}  // namespace tessel::fuzz
