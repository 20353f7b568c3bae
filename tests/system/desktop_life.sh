#!/usr/bin/env bash
# The app living on the desktop all day, on a virtual display with a window manager (Openbox), a
# notification service (dunst), a tray (the StatusNotifierItem watcher tests/system/sni.py), a
# private session bus with an unlocked gnome-keyring and the demo service: `--hidden` starts
# without a window but with a tray item; the tray's "open" brings the window; zoom by keyboard is
# written to view.ini; a reply that arrives while the window is hidden raises the tray's count,
# which drops again once the window has the focus; a link of the app's scheme opened with
# `gio open` brings the window forward with that conversation, a malformed one opens nothing; the
# start-at-login switch writes and removes the autostart entry; the tray's "quit" ends the app;
# started again from the autostart entry with a link right behind it (a link clicked while the
# app starts at login), the app opens that conversation at the zoom it was left at.
# Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash

need_commands "desktop life" openbox dunst gio xdotool
need_tray "desktop life"
start_demo_service "desktop life"
start_display
start_desktop
$sni watch "$work/items" >"$work/sni.log" 2>&1 &
pids+=($!)
wait_for 20 bus_name_owned org.kde.StatusNotifierWatcher || fail "the tray did not start: $(cat "$work/sni.log")"

# The app's link scheme, registered as an installed desktop entry does.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$XDG_DATA_HOME/applications/$bundle.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=TESSEL
Exec=$app %u
MimeType=x-scheme-handler/tessel-desktop;
DESKTOP
printf '[Default Applications]\nx-scheme-handler/tessel-desktop=%s.desktop\n' "$bundle" >"$XDG_CONFIG_HOME/mimeapps.list"

visible() { xdotool search --onlyvisible --name '^TESSEL$' >/dev/null 2>&1; }
hidden() { ! visible; }
active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ]; }
shown() { visible && active; }
# The tray item's (SENDER PATH) properties.
title() { $sni prop "$item" Title; }
# The account's brand-blue disc near the top of the sidebar, as "WxH+X+Y" in a picture of the
# window (nothing when it is not there): it grows and moves with the page's zoom.
disc() {
  local box
  box=$(convert "$1" -crop 60x46+0+0 +repage -fill black +opaque 'rgb(9,21,255)' -format '%@' info: 2>/dev/null) || return 0
  case $box in 0x0+*) ;; *) echo "$box" ;; esac
}
# settled_disc NAME [OTHER]: writes the disc to $work/NAME.disc once two pictures of the window in a
# row (kept as NAME.png) show the same one, other than OTHER.
settled_disc() {
  local a b
  import -window "$win" "$shots/$1.png" || return 1
  a=$(disc "$shots/$1.png")
  sleep 0.5
  import -window "$win" "$shots/$1.png" || return 1
  b=$(disc "$shots/$1.png")
  [ -n "$a" ] && [ "$a" = "$b" ] && [ "$a" != "${2:-}" ] && echo "$a" >"$work/$1.disc"
}

# --hidden: a tray item, no window on screen.
"$app" --hidden >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 60 test -s "$work/items" || fail "no tray item appeared"
item=$(head -n1 "$work/items")
[ "$(title)" = TESSEL ] || fail "tray title: $(title)"
# A window shown by mistake is mapped in the same start-up step that makes the tray item; it is
# watched for a few seconds more.
for _ in $(seq 1 15); do
  if visible; then fail "--hidden showed a window"; fi
  sleep 0.2
done
import -window root "$shots/desktop-life-hidden.png"

# The tray's "open" (the page speaks Korean until signed in) brings the window, active.
$sni menu "$item" >"$work/menu.txt"
grep -qx '열기' "$work/menu.txt" || fail "tray menu: $(cat "$work/menu.txt")"
$sni click "$item" '열기'
wait_main_window 60 || fail "the tray's open made no window"
wait_for 60 shown || fail "the tray's open did not bring the window forward (active: $(xdotool getactivewindow 2>/dev/null))"
sign_in_window "$win"

# Zoom by keyboard, pressed as a user does on the active window (the web view has the focus): in
# twice and back once, 110 %, written to view.ini for the next start.
wait_for 60 settled_disc zoom-100 || fail "the frame is not shown after sign-in"
xdotool key --delay 150 ctrl+equal ctrl+equal ctrl+minus
zoom_written() { awk -F= '$1 == "zoom" && $2 + 0 == 1.1 { found = 1 } END { exit !found }' "$XDG_CONFIG_HOME/$bundle/view.ini"; }
wait_for 30 zoom_written ||
  fail "zoom not written: $(cat "$XDG_CONFIG_HOME/$bundle/view.ini" 2>&1)"
wait_for 30 settled_disc zoom-110 "$(cat "$work/zoom-100.disc")" ||
  fail "the page is not drawn larger (disc at 100 %: $(cat "$work/zoom-100.disc"))"

# Ctrl+W hides the window; the page keeps running.
xdotool key ctrl+w
wait_for 30 hidden || fail "Ctrl+W did not hide the window"

# What the tray counts already (the workspace's unread direct messages and notices) once the
# page has asked for the unread direct messages and the count has stayed the same for a while.
steady_label() {
  [ "$(admin_json '/requests?path=/api/dm/unread' 'a.requests.length')" -ge 1 ] || return 1
  steady_tray_count
}
wait_for 60 steady_label || fail "the tray's count does not settle: '$(tray_label)'"
base=$(cat "$work/base")
# A reply while hidden: one more.
curl -fsS -X POST -H 'Content-Type: application/json' "$admin/push" \
  -d '{"orgId":"ws_acme","frame":{"type":"chat","conversationId":"c_welcome","text":"The report is ready."}}' >/dev/null
counted() { [ "$(tray_label)" = $((base + 1)) ]; }
wait_for 60 counted || fail "tray label after a reply while hidden: '$(tray_label)', before it '$base'"
[ "$(title)" = "TESSEL ($((base + 1)))" ] || fail "tray title with one more unread: $(title)"
$sni menu "$item" >"$work/menu.txt"
grep -qE "(^|[^0-9])$((base + 1))([^0-9]|$)" "$work/menu.txt" || fail "tray menu with one more unread: $(cat "$work/menu.txt")"

# A link of the app's scheme: the window comes forward, active, with the conversation; with the
# focus back the reply noticed while away is no longer counted.
since=$(frames_now)
gio open "tessel-desktop://open/ws_acme/chat/nc_weekly" >"$work/gio.log" 2>&1 || fail "gio open: $(cat "$work/gio.log")"
wait_for 60 shown || fail "the link did not bring the window forward"
wait_for 60 history_asked "$since" nc_weekly || fail "the link's conversation was not opened (asked: $(histories_since "$since"))"
import -window root "$shots/desktop-life-link.png"
uncounted() { [ "$(tray_label)" = "$([ "$base" = 0 ] || echo "$base")" ]; }
wait_for 30 uncounted || fail "tray label with the window focused: '$(tray_label)', before the reply '$base'"

# A malformed link opens nothing: the well-formed one sent after it is the only one opened.
since=$(frames_now)
gio open "tessel-desktop://open/ws_acme/chat/c_welcome%2F..?x=1" >>"$work/gio.log" 2>&1 || fail "gio open: $(cat "$work/gio.log")"
gio open "tessel-desktop://open/ws_acme/chat/c_q3" >>"$work/gio.log" 2>&1 || fail "gio open: $(cat "$work/gio.log")"
wait_for 60 history_asked "$since" c_q3 || fail "the link after a malformed one was not opened"
kill -0 "$app_pid" || fail "a malformed link ended the app"
[ "$(histories_since "$since")" = c_q3 ] || fail "links opened: $(histories_since "$since")"

# Start at login: the entry starts this app hidden, and goes away when switched off.
entry="$XDG_CONFIG_HOME/autostart/$bundle.desktop"
[ "$("$cli" invoke --exe-path "$app" autostart_set '{"enabled":true}')" = '{"ok":true,"value":true}' ] || fail "autostart on"
grep -qxF "Exec=\"$app\" --hidden" "$entry" || fail "autostart entry: $(cat "$entry")"
[ "$("$cli" invoke autostart_get '{}')" = '{"ok":true,"value":true}' ] || fail "autostart_get with the entry"

# The tray's "quit" (its last entry) ends the app.
$sni click "$item" "$($sni menu "$item" | tail -n1)"
ended() { gone "$app_pid" && ! bus_name_owned "$bundle"; }
wait_for 30 ended || fail "the tray's quit did not end the app"

# The next login: the autostart entry starts the app, and a link clicked while it starts opens
# its conversation once the page is ready, at the zoom the app was left at.
since=$(frames_now)
gio launch "$entry" >>"$work/gio.log" 2>&1 || fail "gio launch: $(cat "$work/gio.log")"
gio open "tessel-desktop://open/ws_acme/chat/nc_weekly" >>"$work/gio.log" 2>&1 || fail "gio open: $(cat "$work/gio.log")"
wait_for 60 bus_name_owned "$bundle" || fail "the app did not start again"
pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID "string:$bundle" | awk '/uint32/ {print $2}')
pids+=("$pid")
wait_main_window 60 || fail "the link made no window after the restart"
wait_for 60 shown || fail "the link did not bring the window forward after the restart"
wait_for 60 history_asked "$since" nc_weekly || fail "the link clicked while the app started was not opened (asked: $(histories_since "$since"))"
wait_for 60 settled_disc restart || fail "the frame is not shown after the restart"
[ "$(cat "$work/restart.disc")" = "$(cat "$work/zoom-110.disc")" ] ||
  fail "zoom after the restart: disc $(cat "$work/restart.disc"), at 110 % $(cat "$work/zoom-110.disc"), at 100 % $(cat "$work/zoom-100.disc")"

# Switched off, the entry is gone.
[ "$("$cli" invoke autostart_set '{"enabled":false}')" = '{"ok":true,"value":false}' ] || fail "autostart off"
[ ! -e "$entry" ] || fail "the autostart entry is still there"
echo "desktop life: ok"
