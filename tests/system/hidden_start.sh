#!/usr/bin/env bash
# A start meant to be hidden (`--hidden`, as the start-at-login entry starts the app) on a
# desktop where its tray icon would have nowhere to go must still leave a window to find: with no
# StatusNotifierItem watcher on the bus and no legacy tray on the X11 screen the window is shown
# (minimised where a window manager allows; this display has none, so it is mapped as it is);
# with a watcher that never answers (its process stopped) the look for a tray gives up after a
# bounded wait and the window is shown all the same. Where a tray is there the start stays
# hidden (tests/system/desktop_life.sh). Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/system/common.bash
need_commands "hidden start" xdotool xwininfo import convert
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio' 2>/dev/null ||
  skip "hidden start" "missing: python3-gi with the Gio bindings"

start_display

map_state() { xwininfo -id "$win" | sed -n 's/.*Map State: //p'; }
shown() { [ "$(map_state)" = IsViewable ]; }
# The page is drawn in the window: more than a blank surface.
painted() {
  import -window "$win" "$shots/$1.png" && [ "$(convert "$shots/$1.png" -format %k info:)" -gt 4 ]
}

# start_hidden NAME: `--hidden`, then the window must come and be drawn.
start_hidden() {
  "$app" --hidden >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_main_window 60 || fail "$1: --hidden left no window"
  wait_for 30 shown || fail "$1: the window is not shown (state $(map_state))"
  wait_for 30 painted "hidden-start-$1" || fail "$1: the page is not drawn (see $shots/hidden-start-$1.png)"
  kill -0 "$app_pid" 2>/dev/null || fail "$1: the app ended"
}

bus_name_owned org.kde.StatusNotifierWatcher && fail "a tray watcher is on the private bus already"
start_hidden no-watcher
quit_process "$app_pid" 15 "no watcher: the app did not end on the quit request"

# A watcher that owns its name but never answers.
/usr/bin/python3 "$root/tests/system/sni.py" watch "$work/items" >"$work/sni.log" 2>&1 &
sni_pid=$!
pids+=("$sni_pid")
wait_for 20 bus_name_owned org.kde.StatusNotifierWatcher || fail "the watcher did not start: $(cat "$work/sni.log")"
kill -STOP "$sni_pid"
start_hidden silent-watcher
kill -CONT "$sni_pid"
quit_process "$app_pid" 15 "silent watcher: the app did not end on the quit request"
echo "hidden start: ok (screenshots hidden-start-no-watcher.png, hidden-start-silent-watcher.png)"
