#!/usr/bin/env bash
# The base root of tests/system/clean_install.sh: Debian 12's minimal system and the programs of
# a desktop session, from this machine's package sources, kept as a tarball in $TESSEL_ROOT_CACHE
# (default build/debian-root) and made only when it is missing or its package list changed.
# Prints the tarball's path, and on standard error how long making it took. Runs under a lock, so
# a second caller waits for the first one's root: scripts/run-tests starts it at once in the
# background (its time is mostly download, which the builds then overlap) and clean_install.sh
# calls it again when it needs the root. Needs root and mmdebstrap.
set -euo pipefail
cd "$(dirname "$0")/../../.."

cache=${TESSEL_ROOT_CACHE:-$PWD/build/debian-root}
tools=xvfb,x11-utils,xdg-utils,desktop-file-utils,libglib2.0-bin,dbus
mkdir -p "$cache"
base=$cache/bookworm-minbase-$(echo "$tools" | sha256sum | cut -c1-12).tar
exec 4>"$cache/lock"
flock 4
# Anything but a regular file there (a folder left by an older run) is made again.
[ -f "$base" ] || rm -rf "$base"
if [ ! -s "$base" ]; then
  begun=$SECONDS
  rm -rf "$base.part"
  # The format is named: mmdebstrap would take the .part name for a folder.
  if ! mmdebstrap --quiet --variant=minbase --format=tar --include="$tools" bookworm "$base.part" \
    /etc/apt/sources.list.d/debian.sources >"$cache/mmdebstrap.log" 2>&1; then
    rm -f "$base.part"
    echo "mmdebstrap: $(tail -20 "$cache/mmdebstrap.log")" >&2
    exit 1
  fi
  mv "$base.part" "$base"
  echo "base root made in $((SECONDS - begun))s" >&2
fi
echo "$base"
