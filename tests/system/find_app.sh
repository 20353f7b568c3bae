#!/usr/bin/env bash
# Find in a conversation in the real app (WebKitGTK under a virtual display, the demo service on
# free ports): after a chat turn, Ctrl+F opens the find bar, the typed word is highlighted in the
# sent message and in the streamed reply (the current match in its own colour), and Escape closes
# the bar and takes every highlight away. Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash

need_commands "find app" Xvfb xdotool import convert compare
if "$cli" invoke get_worker_token '{}' | grep -q 'Command get_worker_token not found'; then
  skip "find app" "the account commands are not in this build"
fi
start_demo_service "find app"
start_display
start_app_signed_in

chat_sent() { admin_json '/frames?type=chat' 'JSON.stringify(a.frames.map(e=>e.frame))' | grep -q '"text":"What is on the agenda this week?"'; }
xdotool mousemove --window "$win" 640 673 click 1
xdotool type --delay 30 'What is on the agenda this week?'
xdotool key Return
wait_for 20 chat_sent || fail "the message did not reach the worker"

# colour_area FILE R,G,B: how many pixels of the picture have exactly that colour.
colour_area() { convert "$1" -alpha off -fill black +opaque "rgb($2)" -fill white -opaque "rgb($2)" -format '%[fx:int(mean*w*h+0.5)]' info:; }
current_colour=255,157,46
other_colour=255,229,138

xdotool key ctrl+f
xdotool type --delay 30 'agenda'
# The sent message and the reply that quotes it: one match drawn as the current one, the others
# in the colour of every match (the reply streams in, and the matches follow it).
highlighted() {
  shot find
  [ "$(colour_area "$shots/find.png" "$current_colour")" -gt 40 ] && [ "$(colour_area "$shots/find.png" "$other_colour")" -gt 40 ]
}
wait_for 30 highlighted || fail "no highlighted matches (see $shots/find.png)"
# Enter moves on from the newest match round to the first, the sent message scrolled into view:
# the picture changes and still shows both colours.
cp "$shots/find.png" "$shots/find-first.png"
moved() {
  shot find-next
  [ "$(compare -metric AE "$shots/find-first.png" "$shots/find-next.png" null: 2>&1 || true)" != 0 ] &&
    [ "$(colour_area "$shots/find-next.png" "$current_colour")" -gt 40 ] && [ "$(colour_area "$shots/find-next.png" "$other_colour")" -gt 40 ]
}
xdotool key Return
wait_for 10 moved || fail "Enter did not move to the next match (see $shots/find-next.png)"

xdotool key Escape
cleared() {
  shot closed
  [ "$(colour_area "$shots/closed.png" "$current_colour")" -eq 0 ] && [ "$(colour_area "$shots/closed.png" "$other_colour")" -eq 0 ]
}
wait_for 10 cleared || fail "the highlights stayed after Escape (see $shots/closed.png)"
kill -TERM "$app_pid"
echo "find app: ok"
