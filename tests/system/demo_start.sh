#!/usr/bin/env bash
# The demo's start path as a new user meets it: scripts/demo-start (what scripts/run-demo runs)
# with no session bus and no keyring running. A keyboard sign-in with the demo account reaches
# the main frame, so the session was kept in the demo keyring; after quitting (which ends the
# private bus, the keyring and the demo service) a second start restores the frame from that
# keyring, accepted by the restarted service with its kept signing key. Screenshots go to
# $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The start path makes its own bus: this test runs without one (and skips common.bash's).
export TESSEL_IN_SESSION=1
source tests/system/common.bash
unset DBUS_SESSION_BUS_ADDRESS TESSEL_DEMO_PRIVATE_BUS
export TESSEL_DEMO_STATE=$work/demo-state

# The demo service on free ports, which the start path hands to the app (a demo may be running
# on the usual ones).
export TESSEL_DEMO_PORT=0

start_display

start() {
  scripts/demo-start "$app" >>"$work/app.log" 2>&1 &
  demo_pid=$!
  pids+=("$demo_pid")
  wait_main_window 60 || fail "no app window through the start path"
}
quit() {
  quit_process "$demo_pid" 20 "the start path did not end with the app"
  local port
  port=$(demo_origin_port "$TESSEL_DEMO_STATE/devservice.json" service)
  [ -n "$port" ] || fail "the start path kept no demo service origin: $(cat "$TESSEL_DEMO_STATE/devservice.json")"
  wait_for 10 bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null" || fail "the demo service outlived the start path"
}

start
wait_for 30 login_shown demo-first || fail "the first screen is not the login screen (see $shots/demo-first.png)"
xdotool windowfocus --sync "$win" 2>/dev/null || true
sign_in_by_keyboard
wait_for 30 frame_shown demo-signed-in || fail "the demo password did not reach the main frame (see $shots/demo-signed-in.png)"
[ -s "$TESSEL_DEMO_STATE/devservice/signing-key" ] || fail "no signing key kept"
[ "$(stat -c %a "$TESSEL_DEMO_STATE/devservice/signing-key")" = 600 ] || fail "the signing key is not 0600"
ls "$TESSEL_DEMO_STATE/keyring/data/keyrings/"*.keyring >/dev/null 2>&1 || fail "the session was not kept in the demo keyring's folder"
quit

# Second start: a new private bus, the same demo keyring, a restarted service.
start
wait_for 30 frame_shown demo-restored || fail "the session was not restored (see $shots/demo-restored.png)"
quit
echo "demo start: ok"
