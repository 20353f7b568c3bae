#!/usr/bin/env bash
# An update installation killed or failing at any of its renames and fsyncs never leaves the
# unit's path without a complete version, and the next start leaves nothing beside it.
#
# A throwaway Linux portable folder (1.0.0) and a loopback update site offering 2.0.0 (signed
# with a throwaway Minisign key). `tessel-cli invoke install_update` runs under strace fault
# injection: SIGKILL, then EIO, at the N-th rename, renameat, renameat2 and fsync of each thread,
# for every N the installation reaches; and once more with the exchange refused
# (EINVAL), as on a file system without it, so that the two-rename swap is killed too. After
# each run the unit must be all of 1.0.0 or all of 2.0.0 with a runnable executable (in the
# two-rename case: after the next start), and after the next start only the unit (and its
# launcher) may be left in its folder. The next start is the one a user makes: the portable
# copy's launcher `tessel-launch` beside the unit, which its desktop and start-at-login entries
# run; it repairs what the cut-off installation left (even an empty unit path) and then starts
# the unit's executable, which must be a complete version.
set -euo pipefail
cd "$(dirname "$0")/../.."

cli=${TESSEL_CLI:-build/test/src/cli/tessel-cli}
launcher=${TESSEL_LAUNCH:-build/test/src/update/tessel-launch}
for tool in strace minisign python3 tar; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "FAIL: $cli is not built" >&2; exit 1; }
[ -x "$launcher" ] || { echo "FAIL: $launcher is not built" >&2; exit 1; }
# The launcher knows the build's bundle identifier (the marker's name) and finds the
# configuration folder (the installation's lock) under XDG_CONFIG_HOME, as the app does.
bundle=$(sed -n 's/^TESSEL_BUNDLE_ID:STRING=//p' "$(dirname "$(dirname "$(dirname "$launcher")")")/CMakeCache.txt")
[ -n "$bundle" ] || { echo "FAIL: no bundle identifier in the build of $launcher" >&2; exit 1; }

work=$(mktemp -d)
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/trace" ] && tail -n 15 "$work/trace" >&2
  exit 1
}

# A unit of VERSION at DIR: a runnable executable that prints its version, the portable marker,
# a large file and a few nested folders (each one more fsync).
make_unit() {
  local dir=$1 version=$2
  mkdir -p "$dir/bin" "$dir/share/doc" "$dir/lib/tessel/x"
  printf '#!/bin/sh\necho %s\n' "$version" >"$dir/bin/tessel"
  chmod +x "$dir/bin/tessel"
  : >"$dir/$bundle.portable"
  printf '%s' "$version" >"$dir/share/version"
  head -c 1100000 /dev/urandom >"$dir/share/blob"
  printf 'notes of %s\n' "$version" >"$dir/share/doc/README"
  printf 'lib of %s\n' "$version" >"$dir/lib/tessel/x/data"
}
# Every path of a tree with its content's digest: tells a complete version from a mix.
listing() { (cd "$1" && find . -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

make_unit "$work/old" 1.0.0
make_unit "$work/src/tessel-2.0.0" 2.0.0
listing "$work/old" >"$work/old.list"
listing "$work/src/tessel-2.0.0" >"$work/new.list"

mkdir -p "$work/site"
tar czf "$work/site/pkg.tar.gz" -C "$work/src" tessel-2.0.0
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/site/pkg.tar.gz" -x "$work/pkg.minisig" \
  -t "TESSEL 2.0.0 linux-$(uname -m) file:pkg.tar.gz" >/dev/null
pubkey=$(sed -n 2p "$work/key.pub")

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 50); do grep -q 'port [0-9]' "$work/site.log" && break; sleep 0.1; done
port=$(grep -oE 'port [0-9]+' "$work/site.log" | head -n1 | cut -d' ' -f2)
[ -n "$port" ] || fail "the update site did not start"
cat >"$work/site/latest.json" <<JSON
{"version":"2.0.0","url":"http://127.0.0.1:$port/pkg.tar.gz",
 "sha256":"$(sha256sum "$work/site/pkg.tar.gz" | cut -d' ' -f1)",
 "signature":"$(base64 -w0 "$work/pkg.minisig")"}
JSON

apps=$work/apps
unit=$apps/tessel
export XDG_CONFIG_HOME=$work/config
options=(--manifest-url "http://127.0.0.1:$port/latest.json" --update-pubkey "$pubkey"
  --config-dir "$XDG_CONFIG_HOME/$bundle" --temp-dir "$work/tmp" --exe-path "$unit/bin/tessel" --app-version 1.0.0
  --bundle-id "$bundle" --update-layout linux --relaunch-command /bin/true)

reset() {
  rm -rf "$apps" "$work/config" "$work/tmp"
  mkdir -p "$apps" "$work/tmp"
  cp -a "$work/old" "$unit"
  cp "$launcher" "$apps/tessel-launch"
}

# The unit holds all of one version, and its executable runs and says so.
complete_version() {
  [ -d "$unit" ] || return 1
  local said
  said=$("$unit/bin/tessel") || return 1
  case "$said" in
    1.0.0) listing "$unit" | cmp -s - "$work/old.list" ;;
    2.0.0) listing "$unit" | cmp -s - "$work/new.list" ;;
    *) return 1 ;;
  esac
}

# LeakSanitizer cannot run under a tracer; the address checks stay on.
export ASAN_OPTIONS=detect_leaks=0

runs=0
traced_too=
# inject SYSCALLS ACTION [EXTRA_STRACE_ARGS...]: every N until the injection is no longer reached.
inject() {
  local calls=$1 action=$2
  shift 2
  local n=1
  while :; do
    reset
    strace -f -qq -o "$work/trace" -e trace="$calls${traced_too:+,$traced_too}" -e inject="$calls:$action:when=$n" "$@" \
      "$cli" invoke "${options[@]}" install_update >"$work/out" 2>"$work/err" || true
    runs=$((runs + 1))
    # Reached: the call failed by injection, or the process was killed on it. Only the injection
    # sends SIGKILL, and strace's line for the killed call itself takes several forms (split into
    # "<unfinished ...>" and "resumed>" with other threads running, or never finished at all), so
    # the kill is read from the exit line of the process.
    local reached=0 call="($(tr , '|' <<<"$calls"))"
    grep -qE " $call(\(| resumed>).*\(INJECTED\)\$|\+\+\+ killed by SIGKILL \+\+\+" "$work/trace" && reached=1
    local what="$calls:$action:when=$n${*:+ with $*}"
    if [[ "$*" != *EINVAL* ]]; then
      complete_version || fail "$what: no complete version at the unit's path right after the run"
    fi
    local said
    said=$("$apps/tessel-launch" 2>"$work/start.err") || fail "$what: the next start failed: $(cat "$work/start.err")"
    case "$said" in 1.0.0 | 2.0.0) ;; *) fail "$what: the next start ran no version: '$said'" ;; esac
    complete_version || fail "$what: no complete version at the unit's path after the next start"
    [ "$("$unit/bin/tessel")" = "$said" ] || fail "$what: the next start ran $said, the unit holds another"
    local left
    left=$(ls -A "$apps" | tr '\n' ' ')
    [ "$left" = "tessel tessel-launch " ] || fail "$what: left beside the unit after the next start: $left"
    if ((!reached)); then
      # The whole installation ran untouched: it must have put 2.0.0 in place.
      [ "$("$unit/bin/tessel")" = 2.0.0 ] || fail "$what: the installation without a fault did not install 2.0.0"
      echo "$calls $action ${*:+($*) }: N = 1..$((n - 1)) reached"
      return 0
    fi
    n=$((n + 1))
    ((n < 200)) || fail "$what: the injection never stopped being reached"
  done
}

# Each call on its own: strace counts invocations per call, so a set would hit the N-th of each
# of its calls at once.
for action in signal=SIGKILL error=EIO; do
  for calls in rename renameat renameat2 fsync; do
    inject "$calls" "$action"
  done
  # A file system that cannot exchange: the two renames, killed or failing at each.
  for calls in rename renameat; do
    traced_too=renameat2 inject "$calls" "$action" -e inject=renameat2:error=EINVAL
  done
done
echo "update_crash: $runs runs, every one left a complete version and nothing beside it"
