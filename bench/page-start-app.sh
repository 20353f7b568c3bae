#!/usr/bin/env bash
# Measures the page in the real app on the restore path: a session stored in the keychain (a
# private gnome-keyring) and in the web view's local storage, the demo service on the test
# build's ports. Prints the time from launch to the first picture of the main frame (found by
# polling screenshots, so the figure is rounded up by one screenshot's time, printed too), and
# after an idle period with the channel open the resident size of the web view's processes.
#
#   bench/page-start-app.sh [RUNS] [IDLE_SECONDS]      (defaults 5 and 300)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}
idle=${2:-300}
app=${TESSEL_APP:-$root/build/test/src/shell/tessel}

source tests/system/common.bash
now_ms() { date +%s%3N; }

start_demo_service "page start bench"
start_display


# Sign in once by keyboard; the keychain and the web view's storage keep the session.
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 30 login_on_screen || { echo "no login screen" >&2; exit 1; }
sign_in_by_keyboard
wait_for 30 frame_on_screen || { echo "no main frame after sign-in" >&2; exit 1; }
kill -TERM "$app_pid"; wait "$app_pid" 2>/dev/null || true

t0=$(now_ms); screen_shot; shot_ms=$(($(now_ms) - t0))
times=()
for _ in $(seq 1 "$runs"); do
  start=$(now_ms)
  "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
pids+=("$app_pid")
  until frame_on_screen; do
    if [ $(($(now_ms) - start)) -gt 30000 ]; then echo "no main frame on restore" >&2; exit 1; fi
  done
  times+=($(($(now_ms) - start)))
  if [ ${#times[@]} -lt "$runs" ]; then kill -TERM "$app_pid"; wait "$app_pid" 2>/dev/null || true; fi
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
echo "app restore: launch → main frame on screen: median ${median} ms over ${runs} runs (min $(head -1 <<<"$sorted"), max $(tail -1 <<<"$sorted"); one screenshot takes ~${shot_ms} ms)"

sleep "$idle"
rss=0
web=0
for p in $(pgrep -P "$app_pid" 2>/dev/null) "$app_pid"; do
  r=$(awk '/^VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
  rss=$((rss + ${r:-0}))
  if grep -q WebKitWebProcess "/proc/$p/cmdline" 2>/dev/null && [ "${r:-0}" -gt "$web" ]; then web=$r; fi
done
echo "app idle ${idle} s with the channel open: app and child processes RSS $((rss / 1024)) MiB, web process RSS $((web / 1024)) MiB (the script heap itself is not visible from outside the web view)"
kill -TERM "$app_pid" 2>/dev/null || true
