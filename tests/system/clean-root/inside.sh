#!/bin/sh
# The part of tests/system/clean_install.sh that runs inside the fresh root, in a session bus of
# its own (what the app prints lands in this script's output, or in the bus's when the bus
# starts it; the caller reads both): a virtual display; the
# app started from its installed desktop entry with `gio launch`; its window shown; a link
# opened with `xdg-open` handed to that same app. Only what the root has is used (sh, X11
# utilities, GIO's and xdg-utils' tools).
# usage: inside.sh BUNDLE_ID LINK
set -eu
id=$1 link=$2
entry=/usr/share/applications/$id.desktop
fail() {
  echo "FAIL: $*"
  exit 1
}
# wait_for SECONDS COMMAND...: retries the command until it succeeds.
wait_for() {
  n=$(($1 * 5))
  shift
  while [ "$n" -gt 0 ]; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
    n=$((n - 1))
  done
  return 1
}
# The processes of /usr/bin/tessel (the minimal system has no pgrep).
apps() {
  for d in /proc/[0-9]*; do
    [ "$(readlink "$d/exe" 2>/dev/null)" = /usr/bin/tessel ] && echo "${d#/proc/}"
  done
  true
}
xvfb=
cleanup() {
  for p in $(apps) $xvfb; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

: >/tmp/display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>/tmp/display >/tmp/xvfb.log 2>&1 &
xvfb=$!
wait_for 20 test -s /tmp/display || fail "Xvfb did not start: $(cat /tmp/xvfb.log)"
DISPLAY=:$(head -n1 /tmp/display)
export DISPLAY
wait_for 20 xdpyinfo || fail "the display does not answer"
# No accessibility bus here: without one, GTK's bridge would hold each start for its time-out.
export NO_AT_BRIDGE=1
# What the bus starts gets the display as a desktop session gives it.
dbus-update-activation-environment DISPLAY NO_AT_BRIDGE HOME || fail "cannot set the bus's environment"

[ -f "$entry" ] || fail "no desktop entry at $entry"
gio launch "$entry" || fail "gio launch refused the installed entry"

# The app's main window, mapped: its ID, else nothing (GTK names other windows TESSEL too: a
# hidden group leader, a small one for the icon; only the main one has the role).
window() {
  xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "TESSEL": .*/\1/p' | while read -r w; do
    xprop -id "$w" WM_WINDOW_ROLE | grep -q '"main"' && xwininfo -id "$w" | grep -q 'Map State: IsViewable' &&
      echo "$w" && break
  done
}
shown() { [ -n "$(window)" ]; }
wait_for 90 shown || fail "no window after gio launch"
win=$(window)
pid=$(xprop -id "$win" _NET_WM_PID | awk '{print $NF}')
[ "$(readlink "/proc/$pid/exe")" = /usr/bin/tessel ] || fail "the window is not /usr/bin/tessel's: $(readlink "/proc/$pid/exe")"
size=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
case $size in 0x* | *x0 | x) fail "the window has no size: $size" ;; esac

# The scheme's handler, as xdg-utils finds it (the desktop-file cache the package's trigger
# updated), then the link itself.
handler=$(xdg-mime query default x-scheme-handler/tessel-desktop)
[ "$handler" = "$id.desktop" ] || fail "xdg-mime names '$handler' for the app's scheme"
xdg-open "$link" || fail "xdg-open failed"
# The second start hands the link to the running app and ends; the window stays.
single() { [ "$(apps)" = "$pid" ]; }
wait_for 60 single || fail "the second start did not end: $(apps)"
kill -0 "$pid" || fail "the first app ended"
[ "$(window)" = "$win" ] || fail "the window changed"

kill -TERM "$pid"
wait_for 30 test ! -e "/proc/$pid" || fail "the app did not end on the quit request"
echo "inside: ok (window $size)"
