#!/usr/bin/env bash
# The first start of a new user: an empty HOME with no XDG folders named, so the app makes its
# data, cache and configuration folders where a new account has none yet, on a session bus that
# has no session manager and whose desktop portal can be started by activation but never comes
# up (a headless desktop whose portal back-end cannot reach the display). The login screen must
# show, and nothing in the start-up may start the portal: GTK would hold the window until the
# portal answered.
set -euo pipefail
cd "$(dirname "$0")/../.."

# This test makes its own bus (with the portal that never comes up), not common.bash's.
export TESSEL_IN_SESSION=1
source tests/system/common.bash
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
id=com.marrowkit.ferrovandesktop

# The portal: activation runs a program that notes that it was started and then never takes the
# name. Listed before the system's service folders, so it stands in for an installed portal.
mkdir -p "$work/services"
cat >"$work/portal" <<EOF
#!/bin/sh
echo \$\$ >"$work/portal-started"
exec sleep 600
EOF
chmod +x "$work/portal"
printf '[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=%s\n' "$work/portal" >"$work/services/portal.service"
tests/system/bus-config "$work" "$work/services" --standard >"$work/bus.conf"
bus=$(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")
stop_portal() { [ -s "$work/portal-started" ] && kill "$(cat "$work/portal-started")" 2>/dev/null || true; }
trap 'stop_portal; cleanup' EXIT

start_demo_service "new user start"
start_display

"$app" >"$work/app.log" 2>&1 &
pids+=($!)
wait_main_window 120 || fail "no app window"
wait_for 120 login_shown new-user-login || fail "the login screen did not show (see $shots/new-user-login.png)"
[ ! -e "$work/portal-started" ] || fail "the start-up started the desktop portal (GTK holds the window until it answers)"
for dir in "$HOME/.local/share/$id" "$HOME/.cache/$id" "$HOME/.config/$id"; do
  [ -d "$dir" ] || fail "no $dir in the new HOME: $(find "$HOME" -maxdepth 3 | head -n 30)"
done
echo "new user start: ok"
