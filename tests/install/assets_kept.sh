#!/usr/bin/env bash
# A build tree that is up to date compresses none of the page's files again: the compressed
# copies must not look older than their sources (else every build, and every demo start,
# redoes all of them and relinks the app).
# usage: assets_kept.sh NINJA BUILD_DIR
set -euo pipefail
# A real build of the assets' target (a dry run stops at the glob check): in an up-to-date tree
# it runs nothing but that check.
plan=$("$1" -C "$2" tessel_web_assets 2>&1) || { echo "FAIL: ninja: $plan" >&2; exit 1; }
redo=$(grep -E 'embedded/.*\.br' <<<"$plan" || true)
[ -z "$redo" ] || { echo "FAIL: an up-to-date build would compress again:" >&2; echo "$redo" | head -5 >&2; exit 1; }
echo "web assets kept: ok"
