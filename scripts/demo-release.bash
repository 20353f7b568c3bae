# Releases of the app for the local demo service (sourced by scripts/run-demo --portable and the
# release system tests; not a command): release builds whose peers are the demo service on
# loopback, signed with a throwaway Minisign key kept in the build folder.
#
# demo_release VERSION OUT [scripts/release options]: the release VERSION in OUT, made in the one
# build tree build/release-demo-PRESET, where a second version recompiles only the unit that
# carries it. PRESET is the release preset unless DEMO_RELEASE_PRESET names another (`test`
# makes a sanitizer build whose objects the test build has already compiled).

demo_release_root=${DEMO_RELEASE_ROOT:-$PWD/build/release-demo}
demo_release_preset=${DEMO_RELEASE_PRESET:-release}
# The demo service's port (its worker listens on the next one): the demo's own unless
# DEMO_RELEASE_PORT names another (the system tests keep clear of a demo that runs).
demo_release_port=${DEMO_RELEASE_PORT:-8787}
demo_release_worker_port=$((demo_release_port + 1))

# The loopback peers of the demo service (the demo preset's, with the manifest where a real
# update host keeps it) and the inspector, whose console lines on standard output tell what the
# page did.
s=http://127.0.0.1:$demo_release_port w=127.0.0.1:$demo_release_worker_port
DEMO_RELEASE_SETTINGS=(
  -DTESSEL_SERVICE_ORIGIN="$s"
  -DTESSEL_WORKER_ORIGIN="ws://$w"
  -DTESSEL_GOOGLE_CLIENT_ID=demo-desktop-client
  -DTESSEL_GOOGLE_AUTH_ENDPOINT="$s/demo/google/authorize"
  -DTESSEL_UPDATE_MANIFEST_URL="$s/desktop/portable-latest.json"
  "-DTESSEL_EXTRA_CONNECT_SRC=$s;ws://127.0.0.1:$demo_release_port;http://$w;ws://$w"
  -DTESSEL_DEVTOOLS=ON
  # The release preset's optimisation without its debug information: both the portable folder
  # and the Debian package are stripped, so it never ships, and writing it costs about a quarter of
  # the build's compile time. (The compiler's code does not depend on -g.)
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
)
unset s w

demo_release_key() {
  local key=$demo_release_root/throwaway.key
  if [ ! -s "$key" ]; then
    mkdir -p "$demo_release_root"
    rm -f "$key" "$demo_release_root/throwaway.pub"
    minisign -G -W -s "$key" -p "$demo_release_root/throwaway.pub" >/dev/null
  fi
  echo "$key"
}

demo_release() {
  local version=$1 out=$2
  shift 2
  scripts/release --key "$(demo_release_key)" --version "$version" --out "$out" \
    --preset "$demo_release_preset" --build-dir "$demo_release_root-$demo_release_preset" "$@" \
    -- "${DEMO_RELEASE_SETTINGS[@]}"
}

# The version after VERSION: its last number plus one.
next_version() { awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$1"; }
