#!/usr/bin/env bash
# Not yet part of scripts/run-tests: it still fails at times on a loaded machine (the link step,
# zoom by keyboard without a window manager). Run it by hand: bash tests/desktop/life.sh
# The app living on the desktop, on a virtual display with a private session bus, a tray (a
# StatusNotifierItem watcher of the test's own), a notification service and the demo service:
# `--hidden` starts without a window but with a tray item; the tray's "open" brings the window;
# a reply that arrives while the window is hidden raises the tray's count; a link of the app's
# scheme opened with `gio open` brings the window forward with that conversation, a malformed
# one does nothing; zoom is kept; the start-at-login switch writes and removes the autostart
# entry; the tray's "quit" ends the app. Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
app=${TESSEL_APP:-$root/build/test/src/shell/tessel}
cli=${TESSEL_CLI:-$root/build/test/src/cli/tessel-cli}
# Debian's Python, which has the GObject bindings (another python3 may come first on PATH).
sni="/usr/bin/python3 $root/tests/desktop/sni.py"

source tests/system/common.bash
[ -n "${TESSEL_TRACE:-}" ] && set -x

missing=()
for tool in dunst gio xdotool; do command -v "$tool" >/dev/null || missing+=("$tool"); done
/usr/bin/python3 -c 'import gi' 2>/dev/null || missing+=(python3-gi)
[ -e /usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1 ] || [ -e /usr/lib/aarch64-linux-gnu/libayatana-appindicator3.so.1 ] ||
  missing+=(libayatana-appindicator3-1)
((${#missing[@]} == 0)) || skip "desktop life" "missing: ${missing[*]}"

# The build's bundle identifier names the desktop entry, the autostart entry and the settings folder.
bundle=$(sed -n 's/^TESSEL_BUNDLE_ID:STRING=//p' "$(dirname "$(dirname "$(dirname "$app")")")/CMakeCache.txt")
[ -n "$bundle" ] || fail "no bundle identifier in the build of $app"
start_demo_service "desktop life"
start_display
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)
$sni watch "$work/items" >"$work/sni.log" 2>&1 &
pids+=($!)
wait_for 10 bash -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher | grep -q 'boolean true'" ||
  fail "the tray did not start: $(cat "$work/sni.log")"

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

# --hidden: a tray item, no window on screen.
"$app" --hidden >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 60 test -s "$work/items" || fail "no tray item appeared"
item=$(head -n1 "$work/items")
[ "$($sni prop "$item" Title)" = TESSEL ] || fail "tray title: $($sni prop "$item" Title)"
sleep 2
if xdotool search --onlyvisible --name '^TESSEL$' >/dev/null 2>&1; then fail "--hidden showed a window"; fi

# The tray's "open" (the page speaks Korean until signed in) brings the window.
$sni menu "$item" >"$work/menu.txt"
grep -qx '열기' "$work/menu.txt" || fail "tray menu: $(cat "$work/menu.txt")"
$sni click "$item" '열기'
wait_for 20 bash -c "xdotool search --onlyvisible --name '^TESSEL$'" || fail "the tray's open did not show the window"
win=$(main_window)
login_shown() { import -window "$win" "$work/login.png" && login_in "$work/login.png"; }
wait_for 30 login_shown || fail "the login screen is not shown"
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sign_in_by_keyboard
channel_open() { [ "$(frames_sent register)" -ge 1 ]; }
wait_for 30 channel_open || fail "no worker channel after sign-in"

# Hidden again (Ctrl+W), a reply arrives: the tray counts it.
xdotool key --window "$win" ctrl+w
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^TESSEL$'" || fail "Ctrl+W did not hide the window"
# What the tray counts already (the workspace's unread notices), once the page has settled.
label() { $sni prop "$item" XAyatanaLabel; }
sleep 3
base=$(label)
curl -fsS -X POST -H 'Content-Type: application/json' "$admin/push" \
  -d '{"orgId":"ws_acme","frame":{"type":"chat","conversationId":"c_welcome","text":"The report is ready."}}' >/dev/null
counted() { [ "$(label)" = $((${base:-0} + 1)) ]; }
wait_for 20 counted || fail "tray label after a reply while hidden: '$(label)', before it '$base'"
[ "$($sni prop "$item" Title)" = "TESSEL ($((${base:-0} + 1)))" ] || fail "tray title with one more unread: $($sni prop "$item" Title)"

# A link of the app's scheme: the window comes forward with the conversation.
since=$(admin_json /frames 'a.frames.length ? a.frames.at(-1).seq : 0')
gio open "tessel-desktop://open/ws_acme/chat/c_welcome" >"$work/gio.log" 2>&1 || fail "gio open: $(cat "$work/gio.log")"
wait_for 60 bash -c "xdotool search --onlyvisible --name '^TESSEL$'" || fail "the link did not show the window"
history_asked() { admin_json "/frames?type=convo_history&since=$since" "a.frames.map(e=>e.frame.conversationId).join(' ')" | grep -qw c_welcome; }
wait_for 20 history_asked || fail "the link's conversation was not opened"
import -window root "$shots/desktop-life-link.png"
# The window has the focus: the reply noticed while away is no longer counted.
xdotool windowactivate --sync "$win" 2>/dev/null || true
cleared() { [ "$(label)" = "$base" ]; }
wait_for 20 cleared || fail "tray label with the window focused: '$(label)', before the reply '$base'"

# A malformed link opens nothing.
since=$(admin_json /frames 'a.frames.length ? a.frames.at(-1).seq : 0')
gio open "tessel-desktop://open/ws_acme/chat/c_welcome%2F..?x=1" >>"$work/gio.log" 2>&1 || true
sleep 2
kill -0 "$app_pid" || fail "a malformed link ended the app"
[ "$(admin_json "/frames?since=$since" 'a.frames.filter(e=>e.frame.type==="convo_history").length')" = 0 ] ||
  fail "a malformed link opened a conversation"

# Zoom in twice and back once: the level is kept for the next start.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --delay 150 ctrl+equal ctrl+equal ctrl+minus
wait_for 10 grep -q '^zoom=1.1' "$XDG_CONFIG_HOME/$bundle/view.ini" || fail "zoom not kept: $(cat "$XDG_CONFIG_HOME/$bundle/view.ini" 2>&1)"

# Start at login: the entry starts the app hidden, and goes away when switched off.
entry="$XDG_CONFIG_HOME/autostart/$bundle.desktop"
[ "$("$cli" invoke autostart_set '{"enabled":true}')" = '{"ok":true,"value":true}' ] || fail "autostart on"
grep -q '^Exec=".*" --hidden$' "$entry" || fail "autostart entry: $(cat "$entry")"
[ "$("$cli" invoke autostart_set '{"enabled":false}')" = '{"ok":true,"value":false}' ] || fail "autostart off"
[ ! -e "$entry" ] || fail "the autostart entry is still there"

# The tray's "quit" (its last entry) ends the app.
quit_label=$($sni menu "$item" | tail -n1)
$sni click "$item" "$quit_label"
wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the tray's quit did not end the app"
echo "desktop life: ok"
