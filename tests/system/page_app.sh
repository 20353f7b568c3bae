#!/usr/bin/env bash
# The page in the real app: under a virtual display, a private session bus with an unlocked
# gnome-keyring (the session store's real secret store) and the demo service on the ports the
# test build is configured with. A fresh start shows the login screen; a password sign-in by
# keyboard lands in the main frame once the worker channel opens; a restart restores the session
# from the keychain and draws the frame again; a message typed into the composer gets the demo
# agent's streamed reply drawn in the pane. Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash

start_demo_service "page app"

start_display

start_app() {
  "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_main_window 60 || fail "no app window"
}

start_app
wait_for 30 login_shown || fail "the login screen is not shown (see $shots/login.png, colour $(pixel "$shots/login.png" 520 305))"

if "$cli" invoke get_worker_token '{}' | grep -q 'Command get_worker_token not found'; then
  skip "page app (login screen ok)" "the account commands are not in this build"
fi

xdotool windowfocus --sync "$win" 2>/dev/null || true
sign_in_by_keyboard
wait_for 30 channels 1 || fail "no worker channel after sign-in"
wait_for 20 frame_shown frame || fail "the main frame is not shown after sign-in (see $shots/frame.png)"

# A restart restores the session from the keychain.
quit_process "$app_pid" 10 "the app did not end"
start_app
wait_for 30 frame_shown restored || fail "the session was not restored (see $shots/restored.png)"
wait_for 20 channels 2 || fail "no worker channel after restore"

# One chat turn: a message typed into the composer and sent with Enter reaches the worker as a
# chat frame of a new conversation; the streamed reply is drawn in the pane.
chat_sent() { admin_json '/frames?type=chat' 'JSON.stringify(a.frames.map(e=>e.frame))' | grep -q '"text":"What is on the agenda this week?"'; }
xdotool mousemove --window "$win" 640 673 click 1
xdotool type --delay 30 'What is on the agenda this week?'
xdotool key Return
wait_for 20 chat_sent || fail "the message did not reach the worker"
# Drawn: the sent message's bubble at the top right, the reply down to its closing quote (the
# quote's bar is the reply's last block, at the left edge of the pane, above the reply's actions;
# the reply's head names the agent and its code block carries a copy button).
reply_shown() { shot chat && [ "$(pixel "$shots/chat.png" 990 70)" = "238,240,255" ] && [ "$(pixel "$shots/chat.png" 275 578)" = "223,226,255" ]; }
wait_for 30 reply_shown || fail "the reply is not drawn (see $shots/chat.png)"
kill -TERM "$app_pid"
echo "page app: ok"
