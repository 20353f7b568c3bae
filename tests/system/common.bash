# Shared set-up of the scripts that run the real app (tests/system/*.sh; not itself a test): a private session bus,
# a throwaway HOME, a virtual display and a few helpers. Source it after `cd` to the repository
# root, with the script's own arguments still in place.

# The single-instance guard and the keyring live on the session bus: the sourcing script runs
# again inside a private one (once) before anything else is set up.
if [ -z "${TESSEL_IN_SESSION:-}" ]; then
  exec env TESSEL_IN_SESSION=1 dbus-run-session -- "$0" "$@"
fi

# A work folder removed at exit, with every process listed in `pids` ended first, and a HOME of
# its own so nothing of the user's is read or written.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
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

# Starts a virtual display of its own and exports DISPLAY.
start_display() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# The app's window: GTK also names a hidden group-leader window, so take the one with the role.
main_window() {
  local w
  for w in $(xdotool search --name '^TESSEL$' 2>/dev/null); do
    if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q '"main"'; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
