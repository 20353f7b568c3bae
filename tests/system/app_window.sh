#!/usr/bin/env bash
# The real app under a virtual display and a private session bus: the window "main" titled
# "TESSEL" shows the page; a second launch ends at once and brings the one window back; closing
# hides the window while the process keeps running; the system's quit request ends it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/system/common.bash
wm_close=${TESSEL_WM_CLOSE:-$root/build/test/tests/tessel-wm-close}

start_display

"$app" >"$work/app.log" 2>&1 &
first=$!
pids+=("$first")

wait_main_window 60 || fail "no window titled TESSEL with the role main"
info=$(xwininfo -id "$win")
grep -q 'Width: 1040' <<<"$info" || fail "window width: $info"
grep -q 'Height: 720' <<<"$info" || fail "window height: $info"

# The page is painted: the window holds more than a blank surface (the module script draws
# the page's content into it).
painted() {
  import -window root -crop 1040x720+0+0 "$shots/app-window.png" &&
    [ "$(convert "$shots/app-window.png" -format %k info:)" -gt 4 ]
}
wait_for 30 painted || fail "the page was not painted (see $shots/app-window.png)"

map_state() { xwininfo -id "$win" | sed -n 's/.*Map State: //p'; }
is_shown() { [ "$(map_state)" = IsViewable ]; }
is_hidden() { [ "$(map_state)" = IsUnMapped ]; }

# A second launch tells the first and ends; the first keeps its one window.
second_launch() {
  timeout 30 "$app" >>"$work/second.log" 2>&1 || fail "second launch did not end cleanly ($?)"
  kill -0 "$first" 2>/dev/null || fail "the first instance ended"
  [ "$(main_window)" = "$win" ] || fail "the window changed"
}
second_launch
is_shown || fail "window not shown after a second launch"

# Close hides the window; the process and its page keep running.
"$wm_close" "$win"
wait_for 10 is_hidden || fail "window not hidden after close (state $(map_state))"
sleep 0.5
kill -0 "$first" 2>/dev/null || fail "closing the window ended the process"

# A second launch brings the hidden window back, with the page as it was.
second_launch
wait_for 10 is_shown || fail "window not shown again after a second launch (state $(map_state))"
wait_for 10 painted || fail "the page is gone after showing the window again"

# The system's quit request ends the process.
quit_process "$first" 10 "the app did not end on the quit request"
echo "app window: ok"
