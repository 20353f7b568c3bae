#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/release builds it, apt installs it (its computed
# dependencies included), /usr/bin/tessel opens its window with the entry's icon and window
# class, answers that its updates come from the package manager (the page's console, which this
# build writes to standard output), is started again from its installed desktop entry by
# gtk-launch (D-Bus activation through its installed service file), and a purge leaves none of
# its files. tests/system/clean_install.sh installs it on a fresh system. Needs root (apt); prints the package's
# size and installed size. TESSEL_DEB=FILE checks a package made before instead.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" != 0 ]; then
  [ "${CI:-}" = true ] && { echo "FAIL: installing a package needs root" >&2; exit 1; }
  echo "release deb: skipped (installing a package needs root)"
  exit 77
fi
dpkg-query -W -f='${Status}' tessel 2>/dev/null | grep -q "install ok installed" && {
  echo "FAIL: a tessel package is installed already; this test would remove it" >&2
  exit 1
}

source tests/system/common.bash
id=com.marrowkit.ferrovandesktop

started=$SECONDS
package_under_test
built=$((SECONDS - started))

purge() { apt-get purge -y -qq -o DPkg::Lock::Timeout=600 tessel >/dev/null 2>&1 || true; }
trap 'purge; cleanup' EXIT
apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$deb" >"$work/apt.log" 2>&1 || fail "apt: $(tail -20 "$work/apt.log")"
depends=$(dpkg-query -W -f='${Depends}' tessel)
needs=(libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 libsodium23 libpulse0 libc6)
# The web process sandbox's programs, when the build uses it (the release preset does).
grep -q '^TESSEL_WEB_SANDBOX:BOOL=ON' "$demo_release_root-$demo_release_preset/CMakeCache.txt" &&
  needs+=(bubblewrap xdg-dbus-proxy)
for lib in "${needs[@]}"; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-query -L tessel | sort >"$work/files"
for f in /usr/bin/tessel /usr/share/applications/$id.desktop /usr/share/dbus-1/services/$id.service \
  /usr/share/icons/hicolor/48x48/apps/$id.png /usr/share/metainfo/$id.metainfo.xml; do
  grep -qx "$f" "$work/files" || fail "the package lacks $f"
done
grep -qx "Exec=/usr/bin/tessel --gapplication-service" /usr/share/dbus-1/services/$id.service ||
  fail "the D-Bus file does not start /usr/bin/tessel"
[ "$(/usr/bin/tessel --version)" = "TESSEL $current" ] || fail "/usr/bin/tessel --version: $(/usr/bin/tessel --version)"

start_display
# No accessibility bus here: without one, GTK's bridge would hold each start for its time-out.
export NO_AT_BRIDGE=1
/usr/bin/tessel >"$work/app.log" 2>&1 &
pids+=($!)
app=$!
wait_main_window 60 || fail "no window"
# GTK sets the icon as it realises the window, a moment after the window exists.
has_icon() { xprop -id "$win" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = '; }
wait_for 10 has_icon || fail "the window has no icon"
xprop -id "$win" WM_CLASS | grep -q '"tessel"' || fail "the window class is not the entry's: $(xprop -id "$win" WM_CLASS)"
wait_for 30 grep -q 'updates come from the package manager' "$work/app.log" ||
  fail "the page did not get the package manager's update state"
grep -q 'install_update\|업데이트 확인/설치 실패' "$work/app.log" && fail "the page tried to update itself"
import -window root -crop 1040x720+0+0 "$shots/release-deb.png" 2>/dev/null || true

# A desktop starts the app from its installed entry (here with gtk-launch, as menus do): the
# entry asks for D-Bus activation, and the installed service file starts /usr/bin/tessel,
# which opens the window when activated.
quit_process "$app" 10 "the app did not end on the quit request"
# The bus starts services with its own environment: give it this test's display and folders.
dbus-update-activation-environment DISPLAY HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME NO_AT_BRIDGE ||
  fail "cannot set the bus's activation environment"
gtk-launch "$id" >"$work/activate.log" 2>&1 || fail "gtk-launch failed: $(cat "$work/activate.log")"
wait_main_window 60 || fail "no window after gtk-launch"
activated=$(xprop -id "$win" _NET_WM_PID | awk '{print $NF}')
pids+=("$activated")
[ "$(readlink "/proc/$activated/exe")" = /usr/bin/tessel ] || fail "activation started $(readlink "/proc/$activated/exe")"
quit_process "$activated" 10 "the activated app did not end"

size=$(stat -c %s "$deb")
installed_kib=$(dpkg-query -W -f='${Installed-Size}' tessel)
purge
dpkg-query -W -f='${Status}' tessel 2>/dev/null | grep -q "install ok installed" && fail "still installed after the purge"
while read -r f; do
  [ -d "$f" ] && continue  # shared folders (/usr/share/icons/…) stay when other packages use them
  [ ! -e "$f" ] || fail "left behind by the purge: $f"
done <"$work/files"
[ ! -e /usr/share/dbus-1/services/$id.service ] && [ ! -e /usr/bin/tessel ] || fail "files left behind"
echo "release deb: ok ($(basename "$deb"): $size bytes, installed size $installed_kib KiB;" \
  "built in ${built}s, whole test $((SECONDS - started))s)"
