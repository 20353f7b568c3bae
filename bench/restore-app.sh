#!/usr/bin/env bash
# The user's wait at start with a stored session, on an optimised build (prints figures; not a
# test). Signs the demo user in once by keyboard (the keyring of a private session bus and the web
# view's storage keep the session), then, RUNS times and interleaved so that a noisy moment does
# not favour one of them:
#   - the app restoring the session: launch -> first paint of anything, launch -> the restored
#     main frame on screen (the account avatar's blue at the sidebar's corner), and from the demo
#     service's request log (arrival times on the wall clock) launch -> the worker token request,
#     -> the account request, -> the worker channel's upgrade request (the channel's open);
#   - the same app with the web process sandbox turned off (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1),
#     to show what the sandbox costs on this path;
#   - the start-up bench's bare WebKitGTK window on the same embedded page: first paint, with and
#     without the sandbox;
#   - one loopback round trip to the demo service (curl, a new connection, a small answer).
# Then the medians and the ratio against the goal: restored frame <= 1.3 x (bare first paint + one
# round trip). The screen is read straight from the X server every 5 ms by tessel-bench-probe,
# so a paint time is late by a few milliseconds at most. The load average is printed before and
# after.
#
#   TESSEL_APP=BUILD/src/shell/tessel bench/restore-app.sh [RUNS]       (default 5 runs)
#
# TESSEL_APP is a build whose service origin is on loopback and that follows TESSEL_SERVICE_PORT
# and TESSEL_WORKER_PORT (TESSEL_PORT_OVERRIDE=ON); tessel-bench-bare and tessel-bench-probe of
# the same build folder are used (build them: cmake --build DIR --target tessel tessel-bench-bare
# tessel-bench-probe). Without TESSEL_APP: the demo release build, build/release-demo-release,
# configured with scripts/demo-release.bash's settings and -DTESSEL_PORT_OVERRIDE=ON and built
# first. The demo service runs on free ports, so no port lock is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${TESSEL_APP:-}" ] && [ -z "${TESSEL_IN_SESSION:-}" ]; then
  # The demo release build (made or brought up to date here), following the demo service's ports.
  source scripts/demo-release.bash
  cmake --preset release -B build/release-demo-release "${DEMO_RELEASE_SETTINGS[@]}" -DTESSEL_PORT_OVERRIDE=ON >/dev/null
  cmake --build build/release-demo-release -j 2 --target tessel tessel-bench-bare tessel-bench-probe >/dev/null
fi
export TESSEL_APP=${TESSEL_APP:-$PWD/build/release-demo-release/src/shell/tessel}
source tests/system/common.bash
runs=${1:-5}
bin=$(dirname "$app")
for f in "$app" "$bin/tessel-bench-bare" "$bin/tessel-bench-probe"; do
  [ -x "$f" ] || { echo "missing $f (build tessel, tessel-bench-bare and tessel-bench-probe)" >&2; exit 1; }
done
need_commands restore-bench Xvfb xdotool convert import curl gnome-keyring-daemon node

start_demo_service "restore bench"
start_display
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Sign in once by keyboard; the keychain and the web view's storage keep the session.
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 60 login_on_screen || fail "no login screen"
sign_in_by_keyboard
wait_for 60 frame_on_screen || fail "no main frame after sign-in"
kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null || true

last_seq() { admin_json /requests 'a.requests.length ? a.requests.at(-1).seq : 0'; }
# probe NAME [ENV=VALUE...] -- COMMAND...: one JSON line into $work/NAME, with the demo
# service's request arrivals of that start added for the app.
probe() {
  local name=$1 seq line
  shift
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  seq=$(last_seq)
  # The probe's line is the last one: the app's console lines (builds with the inspector) come first.
  env "${envs[@]}" "$bin/tessel-bench-probe" "$@" >"$work/probe.out" 2>>"$work/probe.log" || true
  line=$(grep '^{"paint_ms"' "$work/probe.out" | tail -n1 || true)
  [ -n "$line" ] || line='{"paint_ms":-1,"target_ms":-1}'
  curl -fsS "$admin/requests?since=$seq" >"$work/requests.json"
  node -e '
    const [line, file] = process.argv.slice(1);
    const r = JSON.parse(line);
    const log = JSON.parse(require("fs").readFileSync(file, "utf8")).requests;
    const first = (test) => { const e = log.find(test); return e && r.start_epoch_ms ? e.at - r.start_epoch_ms : -1; };
    r.token_ms = first((e) => e.path.startsWith("/api/auth/worker-token"));
    r.account_ms = first((e) => e.path === "/api/me"); // get_account (with ?ws= it is another command)
    r.channel_ms = first((e) => e.target === "worker" && e.upgrade);
    console.log(JSON.stringify(r));' "$line" "$work/requests.json" >>"$work/$name"
}
frame=17,27,9,21,255 # the account avatar's brand blue at the sidebar's top left corner
for _ in $(seq "$runs"); do
  probe app -- --pixel "$frame" --settle-ms 4000 "$app"
  probe app_nosandbox WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 -- --pixel "$frame" --settle-ms 4000 "$app"
  probe bare -- "$bin/tessel-bench-bare"
  probe bare_sandbox -- "$bin/tessel-bench-bare" --sandbox
  curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$service_port/api/me" >>"$work/rtt"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

node - "$work" "$runs" "$load_before" "$load_after" <<'EOF'
const fs = require('fs');
const [work, runs, loadBefore, loadAfter] = process.argv.slice(2);
const read = (n) => fs.readFileSync(`${work}/${n}`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const median = (xs) => { const s = xs.filter((x) => x >= 0).sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN; };
const ms = (x) => `${Number.isNaN(x) ? '-' : x.toFixed(0)} ms`.padStart(9);
const col = (rows, key) => median(rows.map((r) => r[key]));
const all = (rows, key) => rows.map((r) => (r[key] >= 0 ? r[key].toFixed(0) : '-')).join(' ');
const rtt = median(fs.readFileSync(`${work}/rtt`, 'utf8').trim().split('\n').map((s) => Number(s) * 1000));
console.log(`restore with a stored session, medians of ${runs} runs (load average before ${loadBefore}, after ${loadAfter})`);
for (const [name, label] of [['app', 'app (sandbox on)'], ['app_nosandbox', 'app (sandbox off)']]) {
  const r = read(name);
  console.log(`${label.padEnd(20)} launch -> first paint ${ms(col(r, 'paint_ms'))}  -> restored frame ${ms(col(r, 'target_ms'))}` +
    `  -> token request ${ms(col(r, 'token_ms'))}  -> account request ${ms(col(r, 'account_ms'))}  -> channel open ${ms(col(r, 'channel_ms'))}`);
  console.log(`${''.padEnd(20)} runs: frame ${all(r, 'target_ms')}; channel ${all(r, 'channel_ms')}`);
}
const bare = read('bare'), sbx = read('bare_sandbox');
console.log(`${'bare WebKitGTK'.padEnd(20)} launch -> first paint ${ms(col(bare, 'paint_ms'))}   (runs: ${all(bare, 'paint_ms')})`);
console.log(`${'bare + sandbox'.padEnd(20)} launch -> first paint ${ms(col(sbx, 'paint_ms'))}   (runs: ${all(sbx, 'paint_ms')})`);
console.log(`${'loopback round trip'.padEnd(20)} ${ms(rtt)} (curl, new connection)`);
const frame = col(read('app'), 'target_ms');
for (const [label, b] of [['bare', col(bare, 'paint_ms')], ['bare + sandbox', col(sbx, 'paint_ms')]]) {
  const limit = 1.3 * (b + rtt);
  console.log(`restored frame / (${label} + round trip): x${(frame / (b + rtt)).toFixed(2)}  [goal <= x1.30, i.e. ${limit.toFixed(0)} ms]: ${frame <= limit ? 'met' : 'missed'}`);
}
EOF
