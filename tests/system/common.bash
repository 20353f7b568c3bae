# Shared set-up of the scripts that run the real app (tests/system/*.sh; not itself a test): a private session bus,
# a throwaway HOME, a virtual display and a few helpers. Source it after `cd` to the repository
# root, with the script's own arguments still in place.

# The single-instance guard and the keyring live on the session bus: the sourcing script runs
# again inside a private one (once) before anything else is set up.
if [ -z "${TESSEL_IN_SESSION:-}" ]; then
  exec env TESSEL_IN_SESSION=1 dbus-run-session -- "$0" "$@"
fi

# The builds under test: the app and tessel-cli of the test build unless named.
root=$PWD
app=${TESSEL_APP:-$root/build/test/src/shell/tessel}
cli=${TESSEL_CLI:-$root/build/test/src/cli/tessel-cli}

# A work folder removed at exit, with every process listed in `pids` ended first, and a HOME of
# its own so nothing of the user's is read or written.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A command that fails outside a check (`set -e` then ends the script) is named, with the
# commands of the functions it was in. TESSEL_TRACE=1 traces every command.
set -o errtrace
trap 'echo "failed: ${BASH_SOURCE[0]}:$LINENO: \"$BASH_COMMAND\" ended with status $?" >&2' ERR
[ -n "${TESSEL_TRACE:-}" ] && set -x
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME"
shots=${TESSEL_SHOTS:-$work}
mkdir -p "$shots"

# fail MESSAGE: reports, with what the app printed and the windows on the display, and stops.
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.log" ] && tail -n 30 "$work/app.log" >&2
  [ -n "${DISPLAY:-}" ] && xdotool search --name . getwindowname %@ 2>/dev/null | head -n 20 >&2
  cp "$work"/*.log "$shots"/ 2>/dev/null || true
  [ -n "${DISPLAY:-}" ] && import -window root -crop 1040x720+0+0 "$shots/failure.png" 2>/dev/null || true
  exit 1
}

# skip NAME REASON: the test cannot run here. It ends with status 77, which scripts/run-tests
# counts as skipped; under CI=true a test that cannot run is a failure, never a quiet skip.
skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 cannot run: $2 (under CI=true a test may not skip)" >&2
    exit 1
  fi
  echo "$1: skipped ($2)"
  exit 77
}

# need_commands NAME COMMAND...: skips the test NAME when one of the commands is not installed.
need_commands() {
  local name=$1 missing=() c
  shift
  for c in "$@"; do command -v "$c" >/dev/null || missing+=("$c"); done
  ((${#missing[@]} == 0)) || skip "$name" "missing: ${missing[*]}"
}

# wait_for SECONDS COMMAND...: retries the command until it succeeds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 5))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

# gone PID: the process has ended.
gone() { ! kill -0 "$1" 2>/dev/null; }

# quit_process PID SECONDS MESSAGE: asks the process to quit (SIGTERM) and fails with MESSAGE
# unless it has ended within SECONDS.
quit_process() {
  kill -TERM "$1" 2>/dev/null || true
  wait_for "$2" gone "$1" || fail "$3"
}

# need_tray NAME: skips the test NAME without the tests' tray (tests/system/sni.py needs Debian's
# Python with the GObject bindings; another python3 may come first on PATH) or the tray library,
# looked up as the app does. Sets `sni` to the tray's command and `bundle` to the build's bundle
# identifier (it names the desktop entry, the autostart entry and the settings folder).
need_tray() {
  /usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio' 2>/dev/null ||
    skip "$1" "missing: python3-gi with the Gio bindings"
  /usr/bin/python3 -c 'import ctypes; ctypes.CDLL("libayatana-appindicator3.so.1")' 2>/dev/null ||
    skip "$1" "missing: libayatana-appindicator3-1"
  sni="/usr/bin/python3 $root/tests/system/sni.py"
  bundle=$(sed -n 's/^TESSEL_BUNDLE_ID:STRING=//p' "$(dirname "$(dirname "$(dirname "$app")")")/CMakeCache.txt")
  [ -n "$bundle" ] || fail "no bundle identifier in the build of $app"
}

# tray_label: the label of the tray item `item` (the unread count, after a pause sign while
# notifications are paused), through `sni` (need_tray).
tray_label() { $sni prop "$item" XAyatanaLabel; }
# tray_count: the count the tray's label shows (0 for none).
tray_count() {
  local n
  n=$(tray_label)
  n=${n//[^0-9]/}
  echo "${n:-0}"
}
# steady_tray_count: once the tray's label has stayed the same for a second, writes the count it
# shows to $work/base.
steady_tray_count() {
  local a b
  a=$(tray_label)
  sleep 1
  b=$(tray_label)
  [ "$a" = "$b" ] || return 1
  a=${a//[^0-9]/}
  echo "${a:-0}" >"$work/base"
}

# Starts a virtual display of its own and exports DISPLAY once it answers. A server that ends
# at start (another one took the same number at the same moment) is started again.
start_display() {
  local attempt xvfb
  for attempt in 1 2 3; do
    : >"$work/display"
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    pids+=("$xvfb")
    exec 3>&-
    wait_for 10 test -s "$work/display" || continue
    export DISPLAY=":$(head -n1 "$work/display")"
    if wait_for 10 xdpyinfo && kill -0 "$xvfb" 2>/dev/null; then return 0; fi
    kill "$xvfb" 2>/dev/null || true
  done
  fail "Xvfb did not start: $(cat "$work/xvfb.log")"
}

# A desktop on the display: a window manager (Openbox), which gives the focus as a user's desktop
# does, and a notification service (dunst) whose notices stay until acted on.
start_desktop() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  printf '[global]\n    timeout = 0\n' >"$work/dunstrc"
  dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
  pids+=($!)
  # Asking dunst itself before it owns its bus name would start another one by bus activation.
  wait_for 20 bus_name_owned org.freedesktop.Notifications || fail "the notification service did not start: $(cat "$work/dunst.log")"
}

# bus_name_owned NAME: whether a connection owns NAME on the session bus.
bus_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" |
    grep -q 'boolean true'
}

# The app's window: GTK also names a hidden group-leader window, so take the one with the role.
main_window() {
  local w
  for w in $(xdotool search --name '^TESSEL$' 2>/dev/null || true); do
    if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q '"main"'; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# wait_main_window SECONDS: waits for the app's window and sets `win` to it. (A window manager
# reparents a new window into its frame, and a search of the window tree at that moment misses
# it: the window found is kept rather than searched for again.)
wait_main_window() {
  main_window_kept() { main_window >"$work/main-window"; }
  wait_for "$1" main_window_kept || return 1
  win=$(cat "$work/main-window")
}

# pixel FILE X Y: the colour at a point of a picture, as "r,g,b".
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }

# The login screen's Apple button is the one near-black area at the card's centre: whether the
# picture FILE of the window shows the login screen.
login_in() { [ "$(pixel "$1" 520 305)" = "11,16,32" ]; }
# The main frame's account avatar is a brand-blue disc at the sidebar's top left corner (left of its letter):
# whether FILE shows the frame. (The send button is no probe: it stays grey while the composer
# is empty.)
frame_in() { [ "$(pixel "$1" 17 27)" = "9,21,255" ]; }
# shot NAME: the window area at the display's origin (where the app's window opens), kept as
# $shots/NAME.png.
shot() { import -window root -crop 1040x720+0+0 "$shots/$1.png"; }
# login_shown [NAME] / frame_shown NAME: whether a fresh shot shows the login screen / the main frame.
login_shown() { shot "${1:-login}" && login_in "$shots/${1:-login}.png"; }
frame_shown() { shot "$1" && frame_in "$shots/$1.png"; }
# The same now, kept as $shots/screen.png (one picture, replaced at each look).
screen_shot() { shot screen 2>/dev/null; }
login_on_screen() { screen_shot && login_in "$shots/screen.png"; }
frame_on_screen() { screen_shot && frame_in "$shots/screen.png"; }

# demo_origin_port FILE KEY: the port of the origin the demo service printed (into FILE) under KEY.
demo_origin_port() { sed -n "s|.*\"$2\":\"[a-z]*://127\\.0\\.0\\.1:\\([0-9]*\\)\".*|\\1|p" "$1"; }

# start_demo_service NAME: an unlocked gnome-keyring (the session store's secret store) and the
# demo service with its control surface on free ports; sets `admin` to the control surface's
# origin and `service_port` / `worker_port`, and exports them as TESSEL_SERVICE_PORT /
# TESSEL_WORKER_PORT, which move the test build's loopback origins there.
start_demo_service() {
  printf %s "$1" | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
    fail "the keyring did not come up (gnome-keyring-daemon --unlock failed)"
  node tools/devservice/src/main.js --port 0 --admin --admin-port 0 --throwaway-key >"$work/demo.json" 2>"$work/demo.log" &
  pids+=($!)
  wait_for 20 test -s "$work/demo.json" || fail "the demo service did not start: $(cat "$work/demo.log")"
  admin=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).admin)' "$work/demo.json")
  service_port=$(demo_origin_port "$work/demo.json" service)
  worker_port=$(demo_origin_port "$work/demo.json" worker)
  [ -n "$service_port" ] && [ -n "$worker_port" ] || fail "no service and worker ports in $(cat "$work/demo.json")"
  export TESSEL_SERVICE_PORT=$service_port TESSEL_WORKER_PORT=$worker_port
}

# admin_json PATH EXPRESSION: EXPRESSION evaluated over the control surface's answer `a` to PATH.
admin_json() {
  curl -fsS "$admin$1" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const a=JSON.parse(s);console.log(eval(process.argv[1]))})' "$2"
}

# frames_sent TYPE [SINCE]: how many frames of the type the worker received (after seq SINCE).
frames_sent() { admin_json "/frames?type=$1&since=${2:-0}" 'a.frames.length'; }
# channels N: the worker has seen at least N registrations.
channels() { [ "$(frames_sent register)" -ge "$1" ]; }

# frames_now: the sequence number of the last frame the worker received (0 before any).
frames_now() { admin_json /frames 'a.frames.length ? a.frames.at(-1).seq : 0'; }

# histories_since SEQ: the conversations whose history the page asked for after frame SEQ.
histories_since() { admin_json "/frames?type=convo_history&since=$1" "a.frames.map(e=>e.frame.conversationId).join(' ')"; }

# history_asked SEQ CONVERSATION: whether the page asked for the conversation after frame SEQ.
history_asked() { histories_since "$1" | grep -qw -- "$2"; }

# sign_in_window WINDOW: once the window (focused) shows the login screen, signs the demo user in
# by keyboard and waits for the worker channel.
sign_in_window() {
  local registered
  registered=$(frames_sent register)
  window_login_shown() { import -window "$1" "$work/login.png" && login_in "$work/login.png"; }
  wait_for 60 window_login_shown "$1" || fail "the login screen is not shown"
  sign_in_by_keyboard
  channel_opened() { [ "$(frames_sent register)" -gt "$1" ]; }
  wait_for 60 channel_opened "$registered" || fail "no worker channel after sign-in"
}

# Signs the demo user in by keyboard alone on the login screen of the focused window: Tab to the
# e-mail button, then the form.
sign_in_by_keyboard() {
  xdotool key --delay 120 Tab Tab Tab Return
  sleep 0.5
  xdotool type --delay 30 'demo@tessel.test'
  xdotool key Return
  xdotool type --delay 30 'demo1234'
  xdotool key Return
}

# start_app_signed_in: starts the app (its process in `app_pid`), waits for its window (`win`)
# and the login screen, signs the demo user in by keyboard, and waits for the worker channel and
# the main frame.
start_app_signed_in() {
  "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_main_window 120 || fail "no app window"
  wait_for 120 login_shown || fail "the login screen is not shown (see $shots/login.png)"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sign_in_by_keyboard
  wait_for 60 channels 1 || fail "no worker channel after sign-in"
  wait_for 60 frame_shown frame || fail "the main frame is not shown after sign-in (see $shots/frame.png)"
}

# package_under_test: the Debian package that the package tests check (release_deb.sh,
# clean_install.sh): TESSEL_DEB when set (a package of this version made for the demo service),
# else one made now by the demo release build for the peers on 8771/8772, the build
# release_update.sh uses too, so that they share one tree. Sets `current` (the version) and `deb`.
package_under_test() {
  export DEMO_RELEASE_PORT=${DEMO_RELEASE_PORT:-8771}
  source scripts/demo-release.bash
  current=$(sed -n 's/^project(tessel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  deb=${TESSEL_DEB:-}
  if [ -z "$deb" ]; then
    demo_release "$current" "$work/rel" >"$work/release.log" 2>&1 || fail "release: $(tail -20 "$work/release.log")"
    deb=$(ls "$work"/rel/tessel_"$current"_*.deb)
  fi
}
