#!/usr/bin/env bash
# The real app on a desktop: a window manager (Openbox) and a notification service (dunst) on a
# virtual display, a private session bus with an unlocked gnome-keyring and the demo service on
# the test build's ports. After a keyboard sign-in: a second launch un-minimises and activates
# the minimised window; a reply for another conversation while the window is minimised raises a
# desktop notice titled with the workspace's name, and its default action brings the window back,
# active, with that conversation opened. Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash

need_commands "desktop app" openbox dunst dunstctl
if "$cli" invoke get_worker_token '{}' | grep -q 'Command get_worker_token not found'; then
  skip "desktop app" "the account commands are not in this build"
fi

start_demo_service "desktop app"

start_display
# Notices stay until acted on, so the test can find them.
start_desktop

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_main_window 60 || fail "no app window"

# WM_STATE: 1 normal, 3 iconic (minimised).
wm_state() { xprop -id "$win" WM_STATE | sed -n 's/.*window state: //p'; }
active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ]; }
restored() { [ "$(wm_state)" = Normal ] && active; }
minimise() {
  xdotool windowminimize --sync "$win"
  wait_for 10 bash -c "xprop -id $win WM_STATE | grep -q Iconic" || fail "the window did not minimise"
}

# Sign in by keyboard once the login screen is drawn (the window is captured by itself, wherever
# the window manager put it).
wait_for 20 active || fail "the new window is not active"
sign_in_window "$win"

# A second launch un-minimises and activates the window.
minimise
timeout 30 "$app" >>"$work/second.log" 2>&1 || fail "the second launch did not end cleanly"
wait_for 10 restored || fail "a second launch left the window $(wm_state), active $(xdotool getactivewindow 2>/dev/null)"

# A reply while the window is minimised: a notice; its default action brings the conversation.
minimise
target=c_welcome
since=$(frames_now)
curl -fsS -X POST -H 'Content-Type: application/json' "$admin/push" \
  -d "{\"orgId\":\"ws_acme\",\"frame\":{\"type\":\"chat\",\"conversationId\":\"$target\",\"text\":\"Minutes are ready for review.\"}}" >/dev/null
wait_for 20 bash -c '[ "$(dunstctl count displayed)" -ge 1 ]' || fail "no desktop notice"
import -window root "$shots/desktop-notice.png"
dunstctl action 0
wait_for 10 restored || fail "the notice left the window $(wm_state), active $(xdotool getactivewindow 2>/dev/null)"
wait_for 10 history_asked "$since" "$target" || fail "the noticed conversation $target was not opened"
import -window root "$shots/desktop-opened.png"
# The page closed the notice it acted on: dunst keeps it in its history with what it showed.
notices=$(dunstctl history | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).data[0].map(n=>n.summary.data+"|"+n.body.data).join("\n")))')
grep -qx '테셀랩의 회사|Minutes are ready for review.' <<<"$notices" || fail "unexpected notices: $notices"
kill -TERM "$app_pid"
echo "desktop app: ok"
