#!/usr/bin/env bash
# Installs a build tree into a staging folder and checks what lands there: exactly the
# executable, the desktop entry, the D-Bus activation file, the icon in every size plus the SVG,
# the AppStream metadata, the manual page and the package's copyright and changelog; the entry passes desktop-file-validate and loads with GIO as a desktop reads it, the
# metadata passes appstreamcli, the manual page renders without warnings; the executable answers --version and --help without a display; the portable
# part (Runtime + Resources components) leaves out what names a system path.
# usage: layout.sh BUILD_DIR BUNDLE_ID
set -euo pipefail
build=$1 id=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in desktop-file-validate appstreamcli identify man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

cmake --install "$build" --prefix "$stage/usr" >/dev/null
sizes="16 22 24 32 48 64 128 256 512"
expected=(
  "bin/tessel"
  "share/applications/$id.desktop"
  "share/dbus-1/services/$id.service"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/metainfo/$id.metainfo.xml"
  "share/man/man1/tessel.1.gz"
  "share/doc/tessel/copyright"
  "share/doc/tessel/changelog.gz"
)
for s in $sizes; do expected+=("share/icons/hicolor/${s}x${s}/apps/$id.png"); done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$stage/usr" && find . -type f | sed 's|^\./||' | sort) ||
  fail "installed files differ from the expected layout (< expected, > installed)"
[ -x "$stage/usr/bin/tessel" ] || fail "bin/tessel is not executable"

for s in $sizes; do
  got=$(identify -format '%wx%h %m' "$stage/usr/share/icons/hicolor/${s}x${s}/apps/$id.png")
  [ "$got" = "${s}x${s} PNG" ] || fail "the ${s} px icon is $got"
done

# The executable: version and help without a display or a bus.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "$stage/usr/bin/tessel" --version) ||
  fail "--version failed"
[[ $version =~ ^TESSEL\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
env -u DISPLAY "$stage/usr/bin/tessel" --help | grep -q '^Usage: tessel' || fail "--help printed no usage"
set +e
env -u DISPLAY "$stage/usr/bin/tessel" --bogus >/dev/null 2>"$stage/err"
status=$?
set -e
[ "$status" = 2 ] && grep -q 'unknown option --bogus' "$stage/err" || fail "an unknown option ended with $status: $(cat "$stage/err")"

# The desktop entry: valid, and naming the icon, the window class and the activation.
entry=$stage/usr/share/applications/$id.desktop
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate reported: $report"
for line in "Icon=$id" "Exec=tessel %u" "MimeType=x-scheme-handler/tessel-desktop;" "StartupWMClass=tessel" "DBusActivatable=true" "X-GNOME-SingleWindow=true" "Name=TESSEL"; do
  grep -qx "$line" "$entry" || fail "the desktop entry lacks $line"
done
# GIO drops an entry it cannot use (a TryExec naming no program on PATH, a broken Exec) without
# a word, and with it the menu item and the link scheme: load it as the desktop does, with the
# staged executable on PATH.
loaded=$(PATH="$stage/usr/bin:$PATH" /usr/bin/python3 -c '
import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
try:
    info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError:  # the constructor returned NULL: GIO dropped the entry
    info = None
print(info.get_executable() + " " + ";".join(info.get_supported_types()) if info else "not loaded")' "$entry") ||
  fail "cannot ask GIO about the entry"
[ "$loaded" = "tessel x-scheme-handler/tessel-desktop" ] || fail "GIO reads the entry as: $loaded"
grep -q '^Comment\[ko\]=' "$entry" && grep -q '^GenericName\[ko\]=' "$entry" || fail "no Korean comment or generic name"
service=$stage/usr/share/dbus-1/services/$id.service
grep -qx "Name=$id" "$service" && grep -qx "Exec=$stage/usr/bin/tessel --gapplication-service" "$service" ||
  fail "the D-Bus file does not start the installed executable: $(cat "$service")"

# The manual page: renders without warnings and names the executable.
page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$stage/usr/share/man/man1/tessel.1.gz" 2>"$stage/man.err") ||
  fail "man: $(cat "$stage/man.err")"
[ ! -s "$stage/man.err" ] || fail "the manual page has warnings: $(cat "$stage/man.err")"
grep -q "tessel - desktop client" <<<"$page" || fail "the manual page has no name line"
zcat "$stage/usr/share/doc/tessel/changelog.gz" | head -n1 | grep -qx "tessel (${version#TESSEL }) stable; urgency=medium" ||
  fail "the changelog does not start with this version"

# The metadata: valid offline, launching the entry, with this version as a release.
meta=$stage/usr/share/metainfo/$id.metainfo.xml
report=$(appstreamcli validate --no-net --pedantic "$meta" 2>&1) || fail "appstreamcli validate: $report"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "no launchable"
grep -q "<release version=\"${version#TESSEL }\" date=\"[0-9-]\{10\}\"/>" "$meta" || fail "no release entry for ${version#TESSEL }"
grep -q '<content_rating type="oars-1.1">' "$meta" || fail "no content rating"

# The portable folder's part: the executable and its resources, nothing naming a system path.
for component in Runtime Resources; do
  cmake --install "$build" --prefix "$stage/portable" --component "$component" >/dev/null
done
[ -x "$stage/portable/bin/tessel" ] && [ -f "$stage/portable/share/metainfo/$id.metainfo.xml" ] ||
  fail "the portable part lacks the executable or the metadata"
[ ! -e "$stage/portable/share/applications" ] && [ ! -e "$stage/portable/share/dbus-1" ] ||
  fail "the portable part holds the desktop entry or the D-Bus file"
echo "install layout: ok ($version)"
