#!/usr/bin/env bash
# The window never waits for the keyring: on a session bus whose keyring service keeps every
# call waiting for two minutes, the real app reads the stored session at start, and while that
# read is pending its window still answers (a close request hides it, a second launch brings it
# back); once the app's keyring wait runs out, the login screen shows the storage failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/system/common.bash
slow=${TESSEL_TEST_SLOW_SECRETS:-$root/build/test/tests/tessel-test-slow-secrets}
wm_close=${TESSEL_WM_CLOSE:-$root/build/test/tests/tessel-wm-close}
need_commands slow_keyring Xvfb xdotool xprop xwininfo import convert xdpyinfo
for tool in "$app" "$slow" "$wm_close"; do
  [ -x "$tool" ] || fail "$tool is missing: build the test preset first"
done

# The keyring: it owns org.freedesktop.secrets before the app starts (so nothing else is
# started for the name), holds every call for 120 s and logs each one.
"$slow" 120000 >"$work/keyring.log" 2>&1 &
pids+=($!)
wait_for 20 grep -qx ready "$work/keyring.log" || fail "the test keyring did not start: $(cat "$work/keyring.log")"

start_display
# GTK's accessibility bridge looks for its registry on this bare session bus with blocking
# calls of its own; left out, so that only the keyring can keep the app waiting here.
export NO_AT_BRIDGE=1
# The app gives the keyring 40 s (its default is 25 s; an unlock prompt adds its own time).
TESSEL_KEYRING_WAIT_MS=40000 "$app" >"$work/app.log" 2>&1 &
first=$!
pids+=("$first")
wait_main_window 60 || fail "no window titled TESSEL with the role main"

# The page's read of the stored session has reached the keyring and waits there.
asked() { grep -q '^call ' "$work/keyring.log"; }
wait_for 30 asked || fail "the app never asked the keyring"
asked_at=$SECONDS

map_state() { xwininfo -id "$win" | sed -n 's/.*Map State: //p'; }
is_shown() { [ "$(map_state)" = IsViewable ]; }
is_hidden() { [ "$(map_state)" = IsUnMapped ]; }

# While it waits, the window answers: a close request hides it, a second launch shows it again.
"$wm_close" "$win"
wait_for 10 is_hidden || fail "the window did not answer a close request while the keyring was busy ($(map_state))"
timeout 20 "$app" >>"$work/second.log" 2>&1 || fail "a second launch was not answered while the keyring was busy ($?)"
wait_for 10 is_shown || fail "the window did not come back while the keyring was busy ($(map_state))"
# All of that happened before the keyring wait ran out: the read is still pending.
((SECONDS - asked_at < 35)) || fail "the window answered only after $((SECONDS - asked_at)) s"
! login_shown pending || fail "the login screen is shown before the keyring wait ran out"

# The wait runs out (long before the keyring would answer): the login screen, with the storage
# failure in the message line (the danger colour appears nowhere else on that screen).
wait_for 90 login_on_screen || fail "no login screen after the keyring wait ran out"
failure_text_shown() {
  shot storage-failure &&
    [ "$(convert "$shots/storage-failure.png" -fuzz 4% -fill black +opaque '#c42b2b' -fill white -opaque '#c42b2b' \
      -format '%[fx:int(mean*w*h)]' info:)" -gt 40 ]
}
wait_for 10 failure_text_shown || fail "the login screen does not show the storage failure (see $shots/storage-failure.png)"
kill -0 "$first" 2>/dev/null || fail "the app ended"

quit_process "$first" 10 "the app did not end on the quit request"
echo "slow keyring: ok"
