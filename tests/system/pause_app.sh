#!/usr/bin/env bash
# Notices paused and the window's place, across restarts of the real app, on a virtual display
# with a window manager (Openbox), a notification service (tessel-test-notices), a tray (tests/system/sni.py), a
# private session bus with an unlocked gnome-keyring and the demo service. A stored place that is
# off the screen is restored onto the screen; the place the user gives the
# window (size, position, then maximised) is written once it settles and restored at the next
# start; a pause chosen in the tray survives a restart, and while it holds a reply that arrives
# with the window hidden raises the tray's count but no desktop notice; resumed from the tray,
# the next reply raises one. Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash
# The notification service of the tests (it answers WebKit at once, which a loaded machine's dunst
# may not: WebKit then shows no notice for the rest of the process's life).
notices=${TESSEL_TEST_NOTICES:-$root/build/test/tests/tessel-test-notices}
need_commands "pause app" openbox xdotool xwininfo xprop "$notices"
need_tray "pause app"
config="$XDG_CONFIG_HOME/$bundle"
start_demo_service "pause app"
start_display
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
: >"$work/notices.txt"
"$notices" "$work/notices.txt" >"$work/notices.log" 2>&1 &
pids+=($!)
wait_for 20 bus_name_owned org.freedesktop.Notifications || fail "the notification service did not start: $(cat "$work/notices.log")"
$sni watch "$work/items" >"$work/sni.log" 2>&1 &
pids+=($!)
wait_for 20 bus_name_owned org.kde.StatusNotifierWatcher || fail "the tray did not start: $(cat "$work/sni.log")"

# The client window's place on the screen: "X Y WIDTH HEIGHT".
place() { xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}'; }
maximised() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
stored() { node -e 'const p=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log([p.x,p.y,p.width,p.height,p.maximised].join(" "))' "$config/window.json" 2>/dev/null; }
title() { $sni prop "$item" Title; }
# start_app: the app, its window and its tray item (a fresh one for each start).
start_app() {
  : >"$work/items"
  "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_main_window 60 || fail "no app window"
  wait_for 60 test -s "$work/items" || fail "no tray item appeared"
  item=$(head -n1 "$work/items")
}
# quit_app: the system's quit request (the tray's "quit" is the same, and desktop_life.sh clicks
# it), and the app is gone.
quit_app() {
  kill -TERM "$app_pid"
  ended() { gone "$app_pid" && ! bus_name_owned "$bundle"; }
  wait_for 30 ended || fail "the quit request did not end the app"
}
# tray_click LABEL...: clicks the first of the labels (Korean or English) the tray menu shows.
tray_click() {
  local menu l
  menu=$($sni menu "$item")
  for l in "$@"; do
    if grep -qxF "$l" <<<"$menu"; then
      $sni click "$item" "$l"
      return 0
    fi
  done
  fail "none of '$*' in the tray menu: $menu"
}
# A reply for a conversation that is not open, pushed by the demo worker.
push_reply() {
  curl -fsS -X POST -H 'Content-Type: application/json' "$admin/push" \
    -d "{\"orgId\":\"ws_acme\",\"frame\":{\"type\":\"chat\",\"conversationId\":\"c_welcome\",\"text\":\"$1\"}}" >/dev/null
}

# A place stored on a monitor that is gone (this screen is 1280x800): moved onto the screen. (A
# size larger than the screen is shrunk too, which the native tests check; here the size stays
# the one the login screen is looked at in.)
mkdir -p "$config"
echo '{"x":3000,"y":2000,"width":1040,"height":720,"maximised":false}' >"$config/window.json"
start_app
on_screen() {
  read -r x y w h <<<"$(place)"
  [ "$w" = 1040 ] && [ "$h" = 720 ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1280 ] && [ $((y + h)) -le 800 ]
}
wait_for 30 on_screen || fail "a place off the screen was restored as $(place)"
sign_in_window "$win"

# The user gives the window a size and a place: written once it settles, not for every step.
xdotool windowsize --sync "$win" 900 640
xdotool windowmove --sync "$win" 150 90
settled() { read -r _ _ w h _ <<<"$(stored)" && [ "$w" = 900 ] && [ "$h" = 640 ]; }
wait_for 30 settled || fail "the window's size was not written: $(cat "$config/window.json")"
before=$(place)

# A pause chosen in the tray: shown on the tray at once and kept in the configuration folder.
tray_click '내일 아침까지' 'Until tomorrow morning'
paused_title() { title | grep -qE '알림 일시 중지됨|Notifications paused'; }
wait_for 30 paused_title || fail "the tray does not show the pause: $(title)"
grep -q '"pause":"morning"' "$config/notices.json" || fail "the pause was not stored: $(cat "$config/notices.json")"
$sni menu "$item" >"$work/menu.txt"
grep -qE '^(알림 다시 켜기|Resume notifications)$' "$work/menu.txt" || fail "no resume in the tray menu: $(cat "$work/menu.txt")"
registered=$(frames_sent register)
quit_app

# The next start: the same place, and still paused.
start_app
restored() { [ "$(place)" = "$before" ]; }
wait_for 30 restored || fail "the window came back at $(place), it was left at $before"
wait_for 30 paused_title || fail "the pause did not survive the restart: $(title)"
import -window root "$shots/pause-restored.png"

# Paused: a reply while the window is hidden counts on the tray but raises no notice. (Keys go to
# the active window, as a user presses them.)
# connected_and_hidden: once the page of a new start has connected, Ctrl+W hides its window.
connected_and_hidden() {
  channel_again() { [ "$(frames_sent register)" -gt "$registered" ]; }
  wait_for 60 channel_again || fail "the restarted page did not connect"
  active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ]; }
  wait_for 30 active || fail "the restarted window is not active"
  xdotool key ctrl+w
  hidden() { ! xdotool search --onlyvisible --name '^TESSEL$' >/dev/null 2>&1; }
  wait_for 30 hidden || fail "Ctrl+W did not hide the window"
}
connected_and_hidden
wait_for 60 steady_tray_count || fail "the tray's count does not settle: '$(tray_label)'"
base=$(cat "$work/base")
push_reply "Quiet while paused."
counted() { [ "$(tray_count)" = $((base + 1)) ]; }
wait_for 60 counted || fail "the tray's count after a reply while paused: '$(tray_label)', before it '$base'"
# The page has had the reply (it counted it); a notice would have been asked for at the same time.
sleep 2
[ ! -s "$work/notices.txt" ] || fail "a desktop notice while paused: $(cat "$work/notices.txt")"

# Resumed from the tray: the next reply raises a notice (the check above can see one).
tray_click '알림 다시 켜기' 'Resume notifications'
resumed() { ! paused_title; }
wait_for 30 resumed || fail "the tray still shows the pause: $(title)"
push_reply "Loud again."
if ! wait_for 30 test -s "$work/notices.txt"; then
  # WebKit gives the notification service 20 ms to tell what it can do and, without an answer,
  # shows no notice for the rest of the process's life: on a busy machine the one start is tried
  # again (still resumed after it).
  grep -q 'Failed to get capabilities from notification server' "$work/app.log" || fail "no desktop notice after resuming"
  registered=$(frames_sent register)
  quit_app
  start_app
  connected_and_hidden
  push_reply "Loud again."
  wait_for 30 test -s "$work/notices.txt" || fail "no desktop notice after resuming and a restart"
fi
grep -qx '테셀랩의 회사|Loud again.' "$work/notices.txt" || fail "unexpected notices: $(cat "$work/notices.txt")"
import -window root "$shots/pause-resumed.png"

# Maximised (a double click on Openbox's title bar): kept and restored maximised.
timeout 30 "$app" >>"$work/second.log" 2>&1 || fail "the second launch did not end cleanly"
wait_for 30 bash -c "xdotool search --onlyvisible --name '^TESSEL$' >/dev/null 2>&1" || fail "the window did not come back"
read -r x y _ _ <<<"$(place)"
xdotool mousemove $((x + 200)) $((y - 8)) click --repeat 2 --delay 80 1
wait_for 30 maximised || fail "the window did not maximise"
stored_maximised() { [ "$(stored | awk '{print $5}')" = true ]; }
wait_for 30 stored_maximised || fail "maximised not written: $(cat "$config/window.json")"
quit_app
start_app
wait_for 30 maximised || fail "the window did not come back maximised"
read -r _ _ w h _ <<<"$(stored)"
[ "$w" = 900 ] && [ "$h" = 640 ] || fail "the size kept for un-maximising changed: $(cat "$config/window.json")"
quit_app
echo "pause app: ok"
