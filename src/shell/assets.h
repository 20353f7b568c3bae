#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::assets {

// One page file as linked into the executable: Brotli-compressed bytes.
struct Embedded {
  std::string_view path;  // "/index.html"
  const unsigned char* begin;
  const unsigned char* end;
  std::size_t size;  // decompressed size
};

const std::vector<Embedded>& embedded();

struct File {
  std::string path;
  std::string mime;
  std::string body;  // decompressed
};

// The file at a URL path ("/" means "/index.html"); nothing for an unknown path or for
// data that does not decompress to its recorded size.
std::optional<File> load(std::string_view url_path);

std::string mime_type(std::string_view path);

}  // namespace tessel::assets
