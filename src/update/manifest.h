#pragma once

#include "core/answer.h"
#include "core/config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tessel::update {

// How the installed application is laid out on disk, which decides the manifest keys of its
// package and how the installation swaps it.
enum class Layout {
  MacBundle,      // X.app/Contents/MacOS/<exe>; package keys mac, macSha256, macSignature
  LinuxPortable,  // <unit>/bin/<exe>; package keys under "linux-<arch>", else url, sha256, signature
};

// The layout of the platform this was built for.
Layout build_layout();
// Config::update_layout when set ("macos", "linux"), else the build's layout.
Layout layout_of(const Config& config);

// The manifest key of the Linux package of this build's processor, e.g. "linux-x86_64".
const char* linux_manifest_key();
// The platform a package's signature must name for `layout`: linux_manifest_key() for the
// portable folder, "macos" for the bundle.
const char* release_platform(Layout layout);

// A package's address, expected SHA-256 digest and Base64 Minisign signature.
struct Artifact {
  std::string url;
  std::string sha256;
  std::string signature;
};

// The update manifest. Keys not listed are ignored.
struct UpdateManifest {
  struct Triple {
    std::optional<std::string> url, sha256, signature;
  };
  std::string version;
  Triple portable;  // url, sha256, signature
  Triple mac;       // mac, macSha256, macSignature
  std::optional<Triple> linux_arch;  // the object under linux_manifest_key(), when present
};

// Parses the manifest's JSON text; the error is the JSON parser's message or a type error
// ("missing field `version`", "invalid type: integer `3`, expected a string").
std::variant<UpdateManifest, std::string> parse_manifest(const std::string& text);

// GETs the manifest URL with a changing "t=" query (milliseconds since the epoch) and
// no-cache headers, 10 s at most, and parses the body whatever the HTTP status.
std::variant<UpdateManifest, std::string> fetch_manifest(const Config& config);

// The package for `layout`, when the manifest names all three of its parts.
std::optional<Artifact> platform_artifact(const UpdateManifest& manifest, Layout layout);

// ---- installed floor: the last version this updater installed ----------------------------

// "installed_version_floor" in the configuration folder, which is created with its parents.
std::variant<std::filesystem::path, std::string> installed_floor_path(const Config& config);
// The floor; when there is none (no file, an empty one, or white space only) `current` is
// written there (only when the installation's lock is free, see floor.cpp) and answered.
// Problems are logged and answered with `current`.
std::string installed_floor(const Config& config, const std::string& current);
// installed_floor for a caller holding the installation's lock (the installation itself): a
// missing floor is always recorded.
class InstallationLock;
std::string installed_floor(const Config& config, const std::string& current, const InstallationLock& held);
// Stores `version` as the whole file content, atomically (temporary file, fsync, rename);
// failures are logged only. The caller holds the installation's lock (update/lock.h).
void bump_installed_floor(const Config& config, const std::string& version);

// The greater of the running version and the floor.
std::string update_base(const Config& config);

// The `check_update` command: the manifest's version when it is newer than both the running
// version and the floor and names a package for this layout, else null. A copy that does not
// replace itself (managed.h) fails with text::kPackageManaged without asking the update host.
Answer check_update(const Config& config);

}  // namespace tessel::update
