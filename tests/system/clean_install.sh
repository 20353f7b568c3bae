#!/usr/bin/env bash
# The Debian package on a system that has nothing of this project: lintian finds no error or
# warning in it; in a fresh minimal Debian 12 root (mmdebstrap, minbase plus what a desktop
# session brings: X server, D-Bus, GIO's tools, xdg-utils and the desktop-file cache) with
# freshly updated package lists, `apt-get install --no-install-recommends ./tessel_*.deb` brings
# everything the app needs (its Depends alone), its Recommends can be installed there; on a
# virtual display the app starts from its installed desktop entry (`gio launch`, which activates
# it through D-Bus) and shows its window; a link of its scheme opened with `xdg-open` reaches
# the page of that window (one process stays); `apt-get purge` leaves no file, cache entry or
# package record behind.
#
# Run alone: tests/system/clean_install.sh (needs root). TESSEL_DEB=FILE checks a package made
# before (of this version, built for the demo service). The base root is cached as a tarball in
# $TESSEL_ROOT_CACHE (default build/debian-root), made again when its package list changes.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash
[ "$(id -u)" = 0 ] || skip "clean install" "a root of its own needs root"
need_commands "clean install" mmdebstrap lintian unshare chroot
id=com.marrowkit.ferrovandesktop
link="tessel-desktop://open/ws_clean/chat/c_first"

started=$SECONDS
package_under_test

# Debian's own checks of the package: nothing above "info", and nothing overridden.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$work/lintian.log")"

# The base root: Debian 12's minimal system and the programs of a desktop session (see
# clean-root/base.sh; made once per package list, a second run unpacks the tarball).
base=$(tests/system/clean-root/base.sh 2>"$work/base.log") || fail "the base root: $(cat "$work/base.log")"
made=$(sed -n 's/^base root made in \(.*\)$/ (base root made in \1)/p' "$work/base.log")
sysroot=$work/root
mkdir "$sysroot"
tar -xf "$base" -C "$sysroot"
mkdir -p "$sysroot/opt/check"
cp "$deb" "$sysroot/opt/check/"
cp tests/system/clean-root/inside.sh "$sysroot/opt/check/inside.sh"

# in_root [unshare options] -- COMMAND...: runs COMMAND in the root, in a mount namespace of its
# own (the root a mount point of its own, for the web process sandbox; /proc, /sys, /dev and a
# fresh /tmp), which ends with it and so leaves nothing mounted.
in_root() {
  local opts=()
  while [ "$1" != -- ]; do opts+=("$1"); shift; done
  shift
  unshare --mount --pid --fork "${opts[@]}" -- bash -c '
    set -e
    r=$1; shift
    mount --make-rprivate /
    mount --bind "$r" "$r"
    mount -t proc proc "$r/proc"
    mount -t sysfs sys "$r/sys"
    mount --rbind /dev "$r/dev"
    mount -t tmpfs tmpfs "$r/tmp"
    exec chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"' in_root "$sysroot" "$@"
}

# The package with its Depends only, from freshly updated lists.
in_root -- sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /opt/check/tessel_*.deb' \
  >"$work/apt.log" 2>&1 || fail "apt in the fresh root: $(tail -20 "$work/apt.log")"
in_root -- dpkg-query -W -f='${Installed-Size} ${Recommends}\n' tessel >"$work/fields" || fail "not installed"
installed_kib=$(cut -d' ' -f1 "$work/fields")
# Every Recommends (its first choice) exists in Debian 12 and can be installed beside it.
recommends=$(cut -d' ' -f2- "$work/fields" | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/ //g' | grep . | tr '\n' ' ')
[ -n "$recommends" ] || fail "the package recommends nothing"
# shellcheck disable=SC2086
in_root -- apt-get install -s -qq $recommends >"$work/recommends.log" 2>&1 ||
  fail "its Recommends cannot be installed: $(tail -5 "$work/recommends.log")"
in_root -- dpkg-query -L tessel | sort >"$work/files"

# The desktop's way in, on a network of its own (the virtual display's socket cannot meet
# another display's): see clean-root/inside.sh.
in_root --net -- dbus-run-session -- sh -c 'exec /opt/check/inside.sh "$1" "$2" >/opt/check/inside.log 2>&1' sh "$id" "$link" \
  >"$work/app.log" 2>&1 || inside=$?
cp "$sysroot/opt/check/inside.log" "$work/inside.log" 2>/dev/null || true
[ -z "${inside:-}" ] || fail "in the fresh root: $(cat "$work/inside.log")"
# What the app printed: `gio launch` of an entry file runs its Exec itself (inside.log); an app
# the bus started prints into the bus's output (app.log).
cat "$work/inside.log" >>"$work/app.log"
grep -q "updates come from the package manager" "$work/app.log" || fail "the page of the installed app did not start"
grep -q "\[links\] a link of the app's scheme arrived: chat" "$work/app.log" ||
  fail "the link opened with xdg-open did not reach the page: $(cat "$work/inside.log")"

# The purge: no file of the package, no cache entry naming it, no record of it.
in_root -- env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tessel >"$work/purge.log" 2>&1 ||
  fail "purge: $(tail -20 "$work/purge.log")"
in_root -- dpkg-query -W tessel >/dev/null 2>&1 && fail "dpkg still knows the package after the purge"
while read -r f; do
  [ -d "$sysroot$f" ] && continue  # shared folders stay while other packages use them
  [ ! -e "$sysroot$f" ] || fail "left behind by the purge: $f"
done <"$work/files"
left=$(cd "$sysroot" && find . -xdev \( -path ./opt/check -o -path ./root -o -path ./proc -o -path ./sys \) -prune -o \
  \( -iname '*tessel*' -o -name "*$id*" \) -print)
[ -z "$left" ] || fail "left behind by the purge: $left"
grep -rl "$id" "$sysroot/usr/share/applications" "$sysroot/var/lib/dpkg/info" 2>/dev/null && fail "the purge left entries naming the app"

echo "clean install: ok ($(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $installed_kib KiB;" \
  "whole test $((SECONDS - started))s$made)"
