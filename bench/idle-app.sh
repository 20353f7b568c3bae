#!/usr/bin/env bash
# The real app signed in and left alone under a virtual display: first with its window shown but
# another window holding the focus, then with the window closed to the background (hidden).
# For each stretch it prints, per process (ui = the app itself, web and network = WebKit's
# helpers), the CPU share (from /proc/PID/stat) and the resident size at its start and end, and
# how many keep-alive pings and unread polls the demo service received meanwhile (those must keep
# their rhythm: a ping every 15 s, an unread poll every 30 s).
#
#   bench/idle-app.sh [SECONDS]      (default 600 per stretch, after a 30 s settling time)
#
# The test build's app runs with sanitizers (its own figures are inflated by them); WebKit's
# helper processes are Debian's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-600}
app=${TESSEL_APP:-$root/build/test/src/shell/tessel}
wm_close=${TESSEL_WM_CLOSE:-$root/build/test/tests/tessel-wm-close}

source tests/system/common.bash

start_demo_service "idle bench"
start_display


"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 60 login_on_screen || fail "no login screen"
wait_for 10 main_window || fail "no main window"
win=$(main_window)
xdotool windowfocus --sync "$win" 2>/dev/null || true
sign_in_by_keyboard
wait_for 60 frame_on_screen || fail "no main frame after sign-in"

hz=$(getconf CLK_TCK)
procs() { echo "$app_pid"; pgrep -P "$app_pid" || true; }
role() {
  case "$(tr '\0' ' ' <"/proc/$1/cmdline")" in
    *WebKitWebProcess*) echo web ;;
    *WebKitNetworkProcess*) echo network ;;
    *) echo ui ;;
  esac
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
requests_to() { admin_json "/requests?path=$(printf %s "$1" | sed 's#/#%2F#g')" 'a.requests.length'; }

# measure NAME: one idle stretch of `seconds` after 30 s of settling.
measure() {
  local name=$1 p
  declare -A t0 r0
  sleep 30
  for p in $(procs); do
    t0[$p]=$(ticks "$p")
    r0[$p]=$(rss "$p")
  done
  local pings0 polls0 start
  pings0=$(frames_sent ping)
  polls0=$(requests_to /api/dm/unread)
  start=$(date +%s%N)
  sleep "$seconds"
  local ms=$((($(date +%s%N) - start) / 1000000)) total=0 grow=0
  for p in "${!t0[@]}"; do
    [ -r "/proc/$p/stat" ] || continue
    local dt r1
    dt=$(($(ticks "$p") - ${t0[$p]}))
    r1=$(rss "$p")
    total=$((total + dt))
    grow=$((grow + r1 - ${r0[$p]}))
    awk -v n="$name" -v r="$(role "$p")" -v dt="$dt" -v hz="$hz" -v ms="$ms" -v a="${r0[$p]}" -v b="$r1" \
      'BEGIN { printf "%-10s %-8s CPU %6.3f %% of a core   RSS %7d -> %7d KiB (%+d)\n", n, r, dt * 100000 / (hz * ms), a, b, b - a }'
  done
  awk -v n="$name" -v dt="$total" -v hz="$hz" -v ms="$ms" -v g="$grow" -v pings="$(($(frames_sent ping) - pings0))" -v polls="$(($(requests_to /api/dm/unread) - polls0))" \
    'BEGIN { printf "%-10s all      CPU %6.3f %% of a core   RSS %+d KiB over %d s; %d pings, %d unread polls\n", n, dt * 100000 / (hz * ms), g, ms / 1000, pings, polls }'
}

# Another window takes the focus; the app's window stays on screen.
xmessage -geometry +1060+20 'idle bench' &
pids+=($!)
wait_for 10 xdotool search --name '^xmessage$' || fail "no second window"
xdotool windowfocus --sync "$(xdotool search --name '^xmessage$' | head -n1)" 2>/dev/null || true
measure unfocused

"$wm_close" "$win"
is_hidden() { [ "$(xwininfo -id "$win" | sed -n 's/.*Map State: //p')" = IsUnMapped ]; }
wait_for 10 is_hidden || fail "the window was not hidden"
measure hidden
kill -TERM "$app_pid" 2>/dev/null || true
