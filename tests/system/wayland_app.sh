#!/usr/bin/env bash
# The real app on Wayland: Weston's headless compositor on a private XDG_RUNTIME_DIR, no X
# display, GDK_BACKEND=wayland, a private session bus with an unlocked gnome-keyring, a
# notification service of the test's own and the demo service on the test build's ports.
#
# A headless compositor has no seat, so nothing can type: the demo user signs in once by
# keyboard under X11 (a virtual display, as page_app.sh does), which leaves the session in the
# keyring and the workspace in the page's storage. Then, on Wayland only: the app restores the
# session and draws the main frame (Weston's screenshooter); its window carries the bundle id as
# its application id, so the compositor finds the desktop entry; GTK reports nothing wrong but
# the missing seat; a second start hands over to the first instance and ends, and brings the
# window back after it was closed; a reply for another conversation raises a desktop notice,
# whose default action opens that conversation; the tray appears once a StatusNotifierWatcher
# is on the bus. Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash
notices=${TESSEL_TEST_NOTICES:-$root/build/test/tests/tessel-test-notices}

for tool in weston weston-screenshooter weston-debug /usr/bin/python3 "$notices"; do
  command -v "$tool" >/dev/null || skip "wayland app" "$tool is not installed"
done
# The tray's StatusNotifierWatcher (tests/system/sni.py).
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null || skip "wayland app" "python3-gi is not installed"
if "$cli" invoke get_worker_token '{}' | grep -q 'Command get_worker_token not found'; then
  skip "wayland app" "the account commands are not in this build"
fi

start_demo_service "wayland app"

# ---- the sign-in, under X11 ----
start_display
x_server=${pids[-1]}
GDK_BACKEND=x11 start_app_signed_in
x11_app=$app_pid
quit_process "$x11_app" 10 "the app did not end under X11"
kill "$x_server"
unset DISPLAY

# ---- Wayland ----
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$work/weston.ini" <<'EOF'
[core]
idle-time=0

[shell]
locking=false
panel-position=none
background-color=0xff204060
EOF
# --debug: the screenshooter and the scene graph are debugging facilities of Weston's.
weston --backend=headless-backend.so --use-pixman --width=1280 --height=800 --socket=tessel-wayland \
  --config="$work/weston.ini" --debug --log="$work/weston.log" 2>"$work/weston-err.log" &
pids+=($!)
wait_for 20 test -S "$XDG_RUNTIME_DIR/tessel-wayland" || fail "weston did not start: $(cat "$work/weston-err.log")"
export WAYLAND_DISPLAY=tessel-wayland GDK_BACKEND=wayland

"$notices" "$work/notices.txt" --click >"$work/notices.log" 2>&1 &
pids+=($!)
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" |
    grep -q 'boolean true'
}
wait_for 10 owned org.freedesktop.Notifications || fail "the notification service did not start: $(cat "$work/notices.log")"

# The compositor's views of application windows: "'TITLE' of APP-ID" per line.
toplevels() {
  rm -f "$work/scene.log"  # weston-debug appends
  timeout 10 weston-debug -o "$work/scene.log" scene-graph >/dev/null 2>&1 || true
  sed -n "s/.*role xdg_toplevel.*top-level window \\('.*' of [^,]*\\),.*/\\1/p" "$work/scene.log"
}
# The app's well-known name on the session bus (its bundle id, the single-instance guard).
bus_name_of() {
  local name pid
  for name in $(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames |
    sed -n 's/^ *string "\([^:][^"]*\)"$/\1/p'); do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | sed -n 's/^ *uint32 //p')
    if [ "$pid" = "$1" ]; then
      echo "$name"
      return 0
    fi
  done
  return 1
}
# shot NAME: the whole output, by Weston's screenshooter, as $shots/NAME.png.
shot() {
  mkdir -p "$work/screens"
  rm -f "$work/screens"/*.png
  (cd "$work/screens" && timeout 20 weston-screenshooter) >/dev/null 2>&1 || return 1
  mv "$work/screens"/*.png "$shots/$1.png"
}
# The window lies wherever the compositor put it: the main frame is there when the account
# avatar's brand blue covers an area of the screen (the login screen has none of that colour).
frame_shown() {
  shot "$1" &&
    [ "$(convert "$shots/$1.png" -fill black +opaque 'rgb(9,21,255)' -fill white -opaque 'rgb(9,21,255)' \
      -format '%[fx:round(mean*w*h)]' info:)" -ge 500 ]
}

"$app" >>"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 60 bus_name_of "$app_pid" || fail "the app did not start on Wayland"
bundle_id=$(bus_name_of "$app_pid")
window_shown() { [ "$(toplevels)" = "'TESSEL' of $bundle_id" ]; }
wait_for 60 window_shown || fail "no one window titled TESSEL with the application id $bundle_id: $(toplevels)"
wait_for 60 frame_shown wayland-frame || fail "the main frame is not shown on Wayland (see $shots/wayland-frame.png)"
wait_for 30 channels 2 || fail "no worker channel after the restore on Wayland"

# GTK has nothing to say but that the headless compositor has no seat (no keyboard, no pointer),
# and that the accessibility bus is missing (the web process says it in its own words; suites
# running side by side can leave a stale bus address behind).
criticals=$(grep -E 'CRITICAL|WARNING \*\*' "$work/app.log" | grep -v "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed" |
  grep -vE "dbind-WARNING|xdg-desktop-portal|Gtk-WARNING \*\*: .*cannot open display|Can't connect to a11y bus" || true)
[ -z "$criticals" ] || fail "GTK reported on Wayland: $criticals"

# A second start hands over to the first instance and ends; the first keeps its one window.
second_start() {
  timeout 30 "$app" >>"$work/second.log" 2>&1 || fail "the second start did not end cleanly ($?)"
  kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended"
}
second_start
window_shown || fail "the window changed after a second start: $(toplevels)"
# Closed (the app's own close action, as Ctrl+W), the window goes; the next start brings it back.
gdbus call --session --dest "$bundle_id" --object-path "/${bundle_id//.//}" \
  --method org.gtk.Actions.Activate close-window '[]' '{}' >/dev/null
window_gone() { [ -z "$(toplevels)" ]; }
wait_for 10 window_gone || fail "the window did not close: $(toplevels)"
second_start
wait_for 10 window_shown || fail "a second start did not bring the window back: $(toplevels)"
wait_for 30 frame_shown wayland-back || fail "the page is gone after the window came back (see $shots/wayland-back.png)"

# A reply for another conversation: the unfocused window raises a desktop notice (no seat, no
# focus), and the notice's default action opens that conversation.
target=c_welcome
since=$(admin_json /frames 'a.frames.length ? a.frames.at(-1).seq : 0')
curl -fsS -X POST -H 'Content-Type: application/json' "$admin/push" \
  -d "{\"orgId\":\"ws_acme\",\"frame\":{\"type\":\"chat\",\"conversationId\":\"$target\",\"text\":\"Minutes are ready for review.\"}}" >/dev/null
wait_for 20 test -s "$work/notices.txt" || fail "no desktop notice"
grep -qx '테셀랩의 회사|Minutes are ready for review.' "$work/notices.txt" || fail "unexpected notices: $(cat "$work/notices.txt")"
history_asked() { admin_json "/frames?type=convo_history&since=$since" "a.frames.map(e=>e.frame.conversationId).join(' ')" | grep -qw -- "$target"; }
wait_for 20 history_asked || fail "the noticed conversation $target was not opened"

# The tray: once a StatusNotifierWatcher is on the bus, the app registers its item there.
/usr/bin/python3 tests/system/sni.py watch "$work/items" >"$work/sni.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/items" || fail "no tray item registered on Wayland: $(cat "$work/sni.log")"

shot wayland-final || fail "no screenshot"
quit_process "$app_pid" 10 "the app did not end on the quit request"
echo "wayland app: ok"
