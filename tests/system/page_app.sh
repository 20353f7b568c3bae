#!/usr/bin/env bash
# The page in the real app: under a virtual display, a private session bus with an unlocked
# gnome-keyring (the session store's real secret store) and the demo service on the ports the
# test build is configured with. A fresh start shows the login screen; a password sign-in by
# keyboard lands in the main frame once the worker channel opens; a restart restores the session
# from the keychain and draws the frame again; a message typed into the composer gets the demo
# agent's streamed reply drawn in the pane. Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
app=${TESSEL_APP:-$root/build/test/src/shell/tessel}
cli=${TESSEL_CLI:-$root/build/test/src/cli/tessel-cli}

source tests/system/common.bash

for port in 8787 8788; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "page app: skipped (port $port is in use; the test build's service and worker live there)"
    exit 0
  fi
done

printf %s page-app | gnome-keyring-daemon --unlock --components=secrets >/dev/null

node tools/devservice/src/main.js --port 8787 --worker-port 8788 --admin --admin-port 0 >"$work/demo.json" 2>"$work/demo.log" &
pids+=($!)
wait_for 20 test -s "$work/demo.json" || fail "the demo service did not start: $(cat "$work/demo.log")"
admin=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).admin)' "$work/demo.json")
registers() { curl -fsS "$admin/frames?type=register" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).frames.length))'; }
# channels N: the worker has seen at least N registrations.
channels() { [ "$(registers)" -ge "$1" ]; }

start_display

# shot NAME: the window's picture.
shot() { import -window root -crop 1040x720+0+0 "$shots/$1.png"; }
# pixel NAME X Y: the colour at a point of a picture, as "r,g,b".
pixel() { convert "$shots/$1.png" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
# The login screen's Apple button is the one near-black area at the card's centre.
login_shown() { shot login && [ "$(pixel login 520 305)" = "11,16,32" ]; }
# The main frame's account avatar is a brand-blue disc at the sidebar's top (left of its letter).
# (The send button is no probe: it stays grey while the composer is empty.)
frame_shown() { shot "$1" && [ "$(pixel "$1" 155 29)" = "9,21,255" ]; }

start_app() {
  "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_for 60 main_window || fail "no app window"
  win=$(main_window)
}

start_app
wait_for 30 login_shown || fail "the login screen is not shown (see $shots/login.png, colour $(pixel login 520 305))"

if "$cli" invoke get_worker_token '{}' | grep -q 'Command get_worker_token not found'; then
  echo "page app: login screen ok; sign-in skipped (the account commands are not in this build)"
  exit 0
fi

# Keyboard only: Tab to the e-mail button, then the form.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --delay 120 Tab Tab Tab Return
sleep 0.5
xdotool type --delay 30 'demo@tessel.test'
xdotool key Return
xdotool type --delay 30 'demo1234'
xdotool key Return
wait_for 30 channels 1 || fail "no worker channel after sign-in"
wait_for 20 frame_shown frame || fail "the main frame is not shown after sign-in (see $shots/frame.png)"

# A restart restores the session from the keychain.
kill -TERM "$app_pid"
wait_for 10 bash -c "! kill -0 $app_pid" || fail "the app did not end"
start_app
wait_for 30 frame_shown restored || fail "the session was not restored (see $shots/restored.png)"
wait_for 20 channels 2 || fail "no worker channel after restore"

# One chat turn: a message typed into the composer and sent with Enter reaches the worker as a
# chat frame of a new conversation; the streamed reply is drawn in the pane.
frames_of() { curl -fsS "$admin/frames?type=$1" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.stringify(JSON.parse(s).frames.map(e=>e.frame))))'; }
chat_sent() { frames_of chat | grep -q '"text":"What is on the agenda this week?"'; }
xdotool mousemove --window "$win" 640 673 click 1
xdotool type --delay 30 'What is on the agenda this week?'
xdotool key Return
wait_for 20 chat_sent || fail "the message did not reach the worker"
# Drawn: the sent message's bubble at the top right, the reply down to its closing quote (the
# quote's bar is the reply's last block, at the left edge of the pane).
reply_shown() { shot chat && [ "$(pixel chat 990 70)" = "238,240,255" ] && [ "$(pixel chat 275 532)" = "223,226,255" ]; }
wait_for 30 reply_shown || fail "the reply is not drawn (see $shots/chat.png)"
kill -TERM "$app_pid"
echo "page app: ok"
