#!/usr/bin/env bash
# A real self-update from a portable folder: scripts/release makes version N and N+1 of the app
# (one build tree, a throwaway key), N is unpacked and started with the demo service serving
# N+1. A tampered package (wrong digest; then new bytes with a matching digest but no valid
# signature) is refused and N keeps running in its folder; the genuine N+1 is installed in
# place, N ends and the relaunched process runs N+1 from the same folder. Prints the time from
# the package's download request to the new version's window.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/system/common.bash
# The demo service of this test listens on ports of its own (a demo may run on the usual ones).
export DEMO_RELEASE_PORT=${DEMO_RELEASE_PORT:-8771}
source scripts/demo-release.bash

for tool in minisign cmake sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

started=$SECONDS
current=$(sed -n 's/^project(tessel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
next=$(next_version "$current")
arch=$(uname -m)
demo_release "$current" "$work/n" --no-deb >"$work/release-n.log" 2>&1 || fail "release $current: $(tail -20 "$work/release-n.log")"
demo_release "$next" "$work/n1" --no-deb >"$work/release-n1.log" 2>&1 || fail "release $next: $(tail -20 "$work/release-n1.log")"
built=$((SECONDS - started))

# N+1 as the update host publishes it, and the folder the demo service serves.
serve=$work/serve
mkdir -p "$serve"
publish() { cp "$work/n1"/* "$serve"/; }
package=$serve/tessel-$next-linux-$arch.tar.gz

apps=$work/apps
mkdir -p "$apps"
tar -xzf "$work/n/tessel-$current-linux-$arch.tar.gz" -C "$apps"
unit=$apps/tessel
[ "$("$unit/bin/tessel" --version)" = "TESSEL $current" ] || fail "the unpacked folder is not $current"
floor=$XDG_CONFIG_HOME/com.marrowkit.ferrovandesktop/installed_version_floor

start_display
for port in "$demo_release_port" "$demo_release_worker_port"; do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && fail "port $port is in use (DEMO_RELEASE_PORT picks others)"
done
node tools/devservice/src/main.js --port "$demo_release_port" --worker-port "$demo_release_worker_port" --log \
  --release-dir "$serve" >"$work/demo.json" 2>"$work/demo.log" &
pids+=($!)
wait_for 20 test -s "$work/demo.json" || fail "the demo service did not start: $(cat "$work/demo.log")"

# What lies beside the folder: only the folder and its launcher, which the user's entries start.
beside() { ls -A "$apps" | tr '\n' ' '; }
app_pid=""
# Starts N as its entries do (through the launcher beside its folder); its page checks for an update as it starts.
start_n() {
  "$apps/tessel-launch" >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_for 60 main_window || fail "no window of $current"
}
stop_n() {
  quit_process "$app_pid" 10 "$current did not end on the quit request"
}

# refused WHAT: N fetched the package, refused it (the page's console says the installation
# failed; the reasons are the updater's own tests') and still runs, untouched.
refused() {
  wait_for 60 grep -q "\[install_update\] 실패" "$work/app.log" || fail "$1: no refusal (app log above)"
  kill -0 "$app_pid" 2>/dev/null || fail "$1: $current ended"
  [ "$("$unit/bin/tessel" --version)" = "TESSEL $current" ] || fail "$1: the folder changed"
  [ "$(beside)" = "tessel tessel-launch " ] || fail "$1: left behind beside the folder: $(beside)"
  [ "$(cat "$floor")" = "$current" ] || fail "$1: the floor moved to $(cat "$floor")"
}

# A package whose bytes differ from the published digest.
publish
printf 'x' >>"$package"
start_n
refused "wrong digest"
stop_n

# New bytes, their digest in the manifest, but the signature is of the genuine package.
sed -i "s/\"sha256\": \"[0-9a-f]*\"/\"sha256\": \"$(sha256sum "$package" | cut -d' ' -f1)\"/" "$serve/portable-latest.json"
start_n
refused "bad signature"
stop_n

# The genuine N+1: installed in place and relaunched. The service's log line of the download is
# written when the package has been sent; with its duration, it dates the start of the install.
publish
before=$(wc -l <"$work/demo.log")
downloads() { tail -n +$((before + 1)) "$work/demo.log" | grep "GET /updates/tessel-$next-linux-$arch.tar.gz 200"; }
start_n
old_pid=$app_pid
wait_for 60 downloads || fail "N+1 was not downloaded"
sent=$(date +%s%N)
download_ms=$(downloads | head -1 | grep -oE '[0-9]+ms$' | tr -d ms)
new_window() {
  local w pid
  w=$(main_window) || return 1
  pid=$(xprop -id "$w" _NET_WM_PID | awk '{print $NF}')
  [ -n "$pid" ] && [ "$pid" != "$old_pid" ] && echo "$pid" >"$work/new.pid"
}
wait_for 60 new_window || fail "no window of the relaunched version"
shown=$(date +%s%N)
# The process whose window was seen (its window may be between two maps by the next look).
new_pid=$(cat "$work/new.pid")
pids+=("$new_pid")
wait_for 15 gone "$old_pid" || fail "$current still runs"
[ "$(readlink "/proc/$new_pid/exe")" = "$unit/bin/tessel" ] || fail "the new process runs $(readlink "/proc/$new_pid/exe")"
[ "$("/proc/$new_pid/exe" --version)" = "TESSEL $next" ] || fail "the relaunched process is not $next"
[ "$(cat "$floor")" = "$next" ] || fail "the floor is $(cat "$floor"), not $next"
[ "$(beside)" = "tessel tessel-launch " ] || fail "left behind beside the folder: $(beside)"
[ -f "$unit/com.marrowkit.ferrovandesktop.portable" ] || fail "the new folder lost its marker"
import -window root -crop 1040x720+0+0 "$shots/release-update-n1.png" 2>/dev/null || true

# N+1 is offered nothing more: its own version is the newest.
sleep 2
[ "$(downloads | wc -l)" = 1 ] || fail "the package was fetched again"
kill "$new_pid"
echo "release update: ok ($current -> $next; releases built in ${built}s, whole test $((SECONDS - started))s;" \
  "from the download's start to the new window $(((shown - sent) / 1000000 + download_ms)) ms)"
