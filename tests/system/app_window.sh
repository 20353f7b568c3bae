#!/usr/bin/env bash
# The real app under a virtual display and a private session bus: the window "main" titled
# "TESSEL" shows the page; a second launch ends at once and brings the one window back; closing
# hides the window while the process keeps running; the system's quit request ends it.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
app=${TESSEL_APP:-$root/build/test/src/shell/tessel}
wm_close=${TESSEL_WM_CLOSE:-$root/build/test/tests/tessel-wm-close}

if [ -z "${TESSEL_IN_SESSION:-}" ]; then
  # The single-instance guard lives on the session bus: run everything inside a private one.
  exec env TESSEL_IN_SESSION=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME"
shots=${TESSEL_SHOTS:-$work}
mkdir -p "$shots"

fail() {
  echo "FAIL: $*" >&2
  # What the app and the display showed, for a failure seen only in CI.
  [ -f "$work/app.log" ] && tail -n 30 "$work/app.log" >&2
  [ -n "${DISPLAY:-}" ] && xdotool search --name . getwindowname %@ 2>/dev/null | head -n 20 >&2
  exit 1
}
# wait_for SECONDS COMMAND...: retries the command until it succeeds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 5))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

"$app" >"$work/app.log" 2>&1 &
first=$!
pids+=("$first")

# GTK also names its hidden group-leader window; the app window is the one with the role.
main_window() {
  local w
  for w in $(xdotool search --name '^TESSEL$' 2>/dev/null); do
    if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q '"main"'; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
wait_for 60 main_window || fail "no window titled TESSEL with the role main"
win=$(main_window)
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
kill -TERM "$first"
wait_for 10 bash -c "! kill -0 $first" || fail "the app did not end on the quit request"
echo "app window: ok"
