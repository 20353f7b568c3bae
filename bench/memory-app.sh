#!/usr/bin/env bash
# Memory of the app over one long conversation: the proportional set size (PSS, from
# /proc/PID/smaps_rollup) of the app's UI process and every process under it (the web and network
# processes), fresh after sign-in with one conversation open, and again after REPLIES streamed
# replies of KB kilobytes each were pushed into that conversation through the demo service's
# control surface (in deltas of 250 characters, as fast as the page takes them). Prints both, the
# ratio (goal: at most 1.2) and the message elements the page holds. Not a test.
#
#   bench/memory-app.sh [REPLIES] [KB]      (defaults 1000 and 5; TESSEL_APP names the build,
#                                            a build without sanitizers gives meaningful sizes)
set -euo pipefail
cd "$(dirname "$0")/.."
replies=${1:-1000}
kb=${2:-5}
source tests/system/common.bash

start_demo_service "memory bench"
start_display

# The app's processes: the UI process and every process under it.
app_processes() {
  local p todo=("$app_pid")
  while ((${#todo[@]})); do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    echo "$p"
    # shellcheck disable=SC2207
    todo+=($(pgrep -P "$p" 2>/dev/null || true))
  done
}

# pss_kb LABEL: the PSS of the app's processes together, in KiB; writes each process's share
# ("name pid PSS private", KiB; private: its private dirty pages, which unlike PSS do not depend
# on how many other processes on the machine share the same libraries) to $work/pss-LABEL and, with MEMORY_SMAPS=DIR, keeps each process's mappings
# (/proc/PID/smaps) as DIR/LABEL-NAME.smaps (and the app's output as DIR/app.log at the end).
pss_kb() {
  local total=0 p pss private name
  : >"$work/pss-$1"
  for p in $(app_processes); do
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    private=$(awk '/^Private_Dirty:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    name=$(cat "/proc/$p/comm" 2>/dev/null || echo gone)
    echo "$name $p ${pss:-0} ${private:-0}" >>"$work/pss-$1"
    [ -n "${MEMORY_SMAPS:-}" ] && mkdir -p "$MEMORY_SMAPS" && cp "/proc/$p/smaps" "$MEMORY_SMAPS/$1-$name.smaps" 2>/dev/null
    total=$((total + ${pss:-0}))
  done
  echo "$total"
}

start_app_signed_in

# Two messages: the first opens a conversation, the second names it in its frame.
send() {
  xdotool mousemove --window "$win" 640 673 click 1
  xdotool type --delay 20 "$1"
  xdotool key Return
}
sent() { admin_json '/frames?type=chat' 'JSON.stringify(a.frames.map(e=>e.frame))' | grep -q "\"text\":\"$1\""; }
send 'memory bench one'
wait_for 60 sent 'memory bench one' || fail "the first message did not reach the worker"
sleep 5
send 'memory bench two'
wait_for 60 sent 'memory bench two' || fail "the second message did not reach the worker"
conversation=$(admin_json '/frames?type=chat' 'a.frames.at(-1).frame.conversationId ?? ""')
[ -n "$conversation" ] || fail "the second message named no conversation"
sleep 15
fresh=$(pss_kb fresh)

node - "$admin" "$conversation" "$replies" "$kb" <<'EOF'
const [admin, conversationId, replies, kb] = process.argv.slice(2);
const push = async (frame) => {
  const r = await fetch(`${admin}/push`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ frame }) });
  if (!r.ok) throw new Error(`push: ${r.status}`);
};
const words = 'Line **bold** and `code` with plain words & more < text. ';
const text = words.repeat(Math.ceil((Number(kb) * 1000) / words.length)).slice(0, Number(kb) * 1000);
for (let i = 0; i < Number(replies); i++) {
  const streamId = `bench-${i}`;
  for (let at = 0; at < text.length; at += 250) await push({ type: 'chat_chunk', conversationId, streamId, delta: text.slice(at, at + 250), done: false });
  await push({ type: 'chat_chunk', conversationId, streamId, delta: '', done: true });
}
EOF
sleep 30
after=$(pss_kb after)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "app PSS (UI, web and network processes): fresh after sign-in $((fresh / 1024)) MiB, after $replies streamed replies of $kb KB $((after / 1024)) MiB, ratio $(awk -v a="$after" -v f="$fresh" 'BEGIN {printf "%.2f", a / f}') (goal <= 1.2)"
echo "per process (MiB, fresh -> after):"
join -j 1 <(sort "$work/pss-fresh") <(sort "$work/pss-after") |
  awk '{printf "  %s: PSS %d -> %d, private dirty %d -> %d\n", $1, $3 / 1024, $6 / 1024, $4 / 1024, $7 / 1024}'
kill -TERM "$app_pid" 2>/dev/null || true
wait_for 20 gone "$app_pid" || true
[ -n "${MEMORY_SMAPS:-}" ] && cp "$work/app.log" "$MEMORY_SMAPS/app.log"
true
