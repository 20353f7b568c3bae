// The update manifest and the version order. The first field is the manifest's text, the
// next two are versions: the order is strict (never both a > b and b > a, never a > a) and
// agrees with the numbers it compares.
#include "fuzz_input.h"
#include "update/manifest.h"
#include "update/version.h"

#include <variant>

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::fields(data, size, 3);
  const auto manifest = update::parse_manifest(f[0]);
  if (const auto* m = std::get_if<update::UpdateManifest>(&manifest)) {
    for (const auto layout : {update::Layout::MacBundle, update::Layout::LinuxPortable}) {
      const auto a = update::platform_artifact(*m, layout);
      if (!a) continue;
      const auto& from = layout == update::Layout::MacBundle ? m->mac : m->linux_arch.value_or(m->portable);
      fuzz::check(from.url == a->url && from.sha256 == a->sha256 && from.signature == a->signature,
                  "a package is the three parts its manifest names", f[0]);
    }
    (void)update::version_gt(m->version, f[1]);
  }
  const std::string_view a = f[1], b = f[2];
  const bool ab = update::version_gt(a, b), ba = update::version_gt(b, a);
  fuzz::check(!(ab && ba), "the version order is antisymmetric", f[1] + " / " + f[2]);
  fuzz::check(!update::version_gt(a, a), "no version is greater than itself", f[1]);
  const auto na = update::version_numbers(a), nb = update::version_numbers(b);
  if (na == nb) fuzz::check(!ab && !ba, "equal numbers are equal versions", f[1] + " / " + f[2]);
  return 0;
}
