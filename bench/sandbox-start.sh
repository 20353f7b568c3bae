#!/usr/bin/env bash
# Launch to login screen of a release build (the web process sandbox on), in a new HOME each
# run, on a private session bus with an activatable desktop portal (as installed) and on one
# without a portal, with the sandbox as built and with it turned off
# (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1). Prints, per case, the medians of launch -> window
# mapped and launch -> login screen on screen (found by polling the screen), and the load.
#
#   bench/sandbox-start.sh APP PORT [RUNS]
#
# APP is a release build whose service origin is http://127.0.0.1:PORT (the demo release build of
# scripts/demo-release.bash uses 8771); the demo service is started on PORT and PORT+1, so run
# it under `flock /tmp/tessel-ports.lock` when PORT is a shared one. Needs Xvfb, xdotool,
# ImageMagick, dbus-daemon, gnome-keyring, bubblewrap and xdg-dbus-proxy.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
app=${1:?usage: $0 APP PORT [RUNS]}
port=${2:?usage: $0 APP PORT [RUNS]}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now_ms() { date +%s%3N; }

# Two service folders: everything installed, and the same without the portals.
mkdir -p "$work/all" "$work/noportal"
for f in /usr/share/dbus-1/services/*.service; do
  cp "$f" "$work/all/"
  case $(basename "$f") in *portal*) ;; *) cp "$f" "$work/noportal/" ;; esac
done

# one CASE SERVICES SANDBOX: one start; prints "WINDOW_MS LOGIN_MS".
one() {
  local services=$2 sandbox=$3 run
  run=$(mktemp -d "$work/run.XXXX")
  tests/system/bus-config "$run" "$services" >"$run/bus.conf"
  env -i PATH="$PATH" LD_PRELOAD="${LD_PRELOAD:-}" HOME="$run/home" LANG=C.UTF-8 RUN="$run" PORT="$port" APP="$app" ROOT="$root" SANDBOX="$sandbox" \
    bash -c '
    set -u
    mkdir -p "$HOME"
    bus=$(dbus-daemon --config-file="$RUN/bus.conf" --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS=$(head -n1 <<<"$bus")
    kids=("$(sed -n 2p <<<"$bus")")
    : >"$RUN/display"
    exec 3>"$RUN/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$RUN/xvfb.log" 2>&1 &
    kids+=($!)
    exec 3>&-
    for _ in $(seq 100); do [ -s "$RUN/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$RUN/display")"
    printf x | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    node "$ROOT/tools/devservice/src/main.js" --port "$PORT" --throwaway-key >"$RUN/demo.json" 2>"$RUN/demo.log" &
    kids+=($!)
    for _ in $(seq 200); do [ -s "$RUN/demo.json" ] && break; sleep 0.1; done
    start=$(date +%s%3N)
    if [ "$SANDBOX" = off ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
    "$APP" >"$RUN/app.log" 2>&1 &
    kids+=($!)
    win=-1 login=-1
    for _ in $(seq 3000); do
      [ "$win" -lt 0 ] && xdotool search --name "^TESSEL\$" >/dev/null 2>&1 && win=$(($(date +%s%3N) - start))
      # The login screen: the near-black button at the card centre.
      if import -window root -crop 1x1+520+305 -depth 8 txt:- 2>/dev/null | grep -q "(11,16,32)"; then
        login=$(($(date +%s%3N) - start))
        break
      fi
      [ $(($(date +%s%3N) - start)) -gt 300000 ] && break
      sleep 0.05
    done
    echo "$win $login"
    for p in "${kids[@]}"; do kill "$p" 2>/dev/null || true; done
    # The keyring ends with the bus.
    wait 2>/dev/null || true
  '
}

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for c in "portal:all:on" "portal:all:off" "no-portal:noportal:on" "no-portal:noportal:off"; do
  IFS=: read -r name folder sandbox <<<"$c"
  wins=() logins=()
  for _ in $(seq 1 "$runs"); do
    read -r w l < <(one "$name" "$work/$folder" "$sandbox")
    wins+=("$w")
    logins+=("$l")
  done
  printf '%-10s sandbox %-3s  launch -> window: median %6s ms   launch -> login screen: median %6s ms   (runs: %s)\n' \
    "$name" "$sandbox" "$(printf '%s\n' "${wins[@]}" | median)" "$(printf '%s\n' "${logins[@]}" | median)" "${logins[*]}"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
