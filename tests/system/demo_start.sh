#!/usr/bin/env bash
# The demo's start path as a new user meets it: scripts/demo-start (what scripts/run-demo runs)
# with no session bus and no keyring running. A keyboard sign-in with the demo account reaches
# the main frame, so the session was kept in the demo keyring; after quitting (which ends the
# private bus, the keyring and the demo service) a second start restores the frame from that
# keyring, accepted by the restarted service with its kept signing key. Started without a
# display, it shows the app on a virtual one and serves that display over VNC on 127.0.0.1 only,
# with the password it prints (a viewer with it gets in, one without it does not). Screenshots
# go to $TESSEL_SHOTS when set.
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

# Without a display: a virtual one, and VNC on loopback with the printed password.
if command -v x11vnc >/dev/null; then
  env -u DISPLAY scripts/demo-start "$app" >"$work/headless.log" 2>&1 &
  demo_pid=$!
  pids+=("$demo_pid")
  hint='vncviewer 127.0.0.1::\([0-9]*\), password \([A-Za-z0-9]\{8\}\) '
  wait_for 60 grep -q "$hint" "$work/headless.log" || fail "no VNC hint: $(cat "$work/headless.log")"
  port=$(sed -n "s/.*$hint.*/\1/p" "$work/headless.log")
  password=$(sed -n "s/.*$hint.*/\2/p" "$work/headless.log")
  DISPLAY=":$(head -n1 "$TESSEL_DEMO_STATE/display")" wait_main_window 60 || fail "no app window on the virtual display"
  addresses=$(ss -ltnH "sport = :$port" | awk '{print $4}' | sort -u)
  [ "$addresses" = "127.0.0.1:$port" ] || fail "the VNC server listens on: $addresses"
  vnc() { /usr/bin/python3 tests/system/vnc_auth.py "$port" "$1"; }
  [ "$(vnc "$password")" = "types=2 result=ok" ] || fail "the printed password was not accepted: $(vnc "$password")"
  [ "$(vnc "${password:1}x")" = "types=2 result=refused" ] || fail "another password was accepted"
  quit
elif [ "${CI:-}" = true ]; then
  fail "x11vnc is missing (scripts/deps.sh installs it)"
fi
echo "demo start: ok"
