/*
 * Serves the page's files out of the executable. load finds a URL path by exact match in the
 * embedded table, takes the content type from mime_type and decompresses the bytes into a File
 * that owns its data. Nothing is cached, so each call decompresses again.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tessel::assets {

std::string mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ico", "image/x-icon"},
      {".wav", "audio/wav"},
  }};
  for (const auto& [ext, type] : types) {
    // The length test must come first: for "/a" and ".html", 2 - 5 would wrap to a huge offset and
    // substr would throw.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<File> load(std::string_view url_path) {
  if (url_path.empty() || url_path == "/") url_path = "/index.html";
  const auto& files = embedded();
  auto it = std::find_if(files.begin(), files.end(), [&](const Embedded& e) { return e.path == url_path; });
  if (it == files.end()) return std::nullopt;
  File f{std::string(it->path), mime_type(it->path), std::string(it->size, '\0')};
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t decoded = it->size;
  const auto result = BrotliDecoderDecompress(static_cast<std::size_t>(it->end - it->begin), it->begin,
                                              &decoded, reinterpret_cast<std::uint8_t*>(f.body.data()));
  // A stream shorter than recorded still decodes successfully: 90 bytes where size says 100 is
  // caught only by the count.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) return std::nullopt;
  return f;
}

}  // namespace tessel::assets
