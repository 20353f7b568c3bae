// Direct-message media: the identifier in a scheme URL, the Origin and Range values the
// scheme request carries on to its answer and upstream, and the file name proposed for a save.
// Fields: URL, Origin, Range, file name.
#include "core/text.h"
#include "dm_media/media.h"
#include "dm_media/save.h"
#include "fuzz_input.h"

using namespace tessel;

namespace {

bool header_safe(std::string_view v) {
  for (const char c : v)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::fields(data, size, 4);
  const dm_media::SchemeRequest request{f[0], {{"Origin", f[1]}, {"range", f[2]}}};
  const auto d = dm_media::derive(request);
  if (d.msg_id) {
    fuzz::check(dm_media::valid_msg_id(*d.msg_id), "a derived identifier is valid", f[0]);
    const std::string url = dm_media::stream_url("https://tessel.example", *d.msg_id);
    fuzz::check(url.find_first_of("&#?", url.find("msg=") + 4) == std::string::npos,
                "the identifier adds nothing to the upstream query", url);
  }
  fuzz::check(header_safe(d.allow_origin), "the allowed origin is one header value", d.allow_origin);
  if (d.range) fuzz::check(header_safe(*d.range), "the range is one header value", *d.range);

  const std::string name = dm_media::safe_file_name(f[3]);
  fuzz::check(!name.empty() && name.front() != '.', "a proposed name is not empty or hidden", name);
  fuzz::check(strings::is_utf8(name), "a proposed name is UTF-8", name);
  fuzz::check(name.find_first_of("\\/:*?\"<>|") == std::string::npos, "a proposed name has no reserved character", name);
  for (const char c : name) fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no control byte", name);
  return 0;
}
