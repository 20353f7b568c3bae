#!/usr/bin/env bash
# Installs what building, running and testing TESSEL Desktop needs on Debian 12, and only
# what is missing. Safe to run again. Needs root (or sudo) for apt-get.
#
#   scripts/deps.sh [apt|npm]    (default both: Debian's packages, then the Node packages)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case $what in apt | npm | all) ;; *) echo "usage: $0 [apt|npm]" >&2; exit 2 ;; esac

APT_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config brotli git
  # libraries
  libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev libpulse-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsodium-dev libbrotli-dev libasio-dev libidn2-dev libspdlog-dev
  libmicrohttpd-dev libpsl-dev publicsuffix
  # the web process sandbox of release builds
  bubblewrap xdg-dbus-proxy
  # tests (GIO's proxy resolvers and GNOME's proxy settings: the desktop's proxy in the proxy tests)
  libgtest-dev libgmock-dev chromium xvfb xauth dbus dbus-x11 gnome-keyring gcr
  glib-networking gsettings-desktop-schemas
  pulseaudio pulseaudio-utils espeak-ng sox minisign imagemagick xdotool x11-utils
  # installing and packaging: icons rendered from SVG, entry and metadata checks, .deb and its
  # checks (lintian; a fresh Debian root made by mmdebstrap to install it into)
  librsvg2-bin desktop-file-utils appstream dpkg-dev file lintian mmdebstrap
  curl ca-certificates strace
  # a desktop for the real app: window manager, notification service, tray library, the tests'
  # tray (Python's GObject bindings with the Gio typelib) and `gio open` / `gio launch`; a Wayland
  # compositor (Weston's headless backend) for the app on Wayland
  openbox dunst libayatana-appindicator3-1 python3-gi gir1.2-glib-2.0 libglib2.0-bin weston
  # spelling dictionaries for the page's default language and for English (what spell checking
  # falls back to)
  hunspell-ko hunspell-en-us
  # the time zones the tests of the notices' pause move between (daylight-saving changes)
  tzdata
  # the fonts a desktop has, so Hangul, kana, Thai and emoji are drawn in the page and in native
  # tooltips; a VNC server to look at the demo's virtual display on a machine without one
  fonts-noto-cjk fonts-noto-color-emoji fonts-tlwg-loma-otf x11vnc
  # the fuzz targets (preset `fuzz`, scripts/run-fuzz): clang and its libFuzzer and sanitizer
  # runtimes
  clang libclang-rt-14-dev
  # benchmarks (bench/; valgrind for bench/media-helgrind)
  python3 valgrind
)

if [ "$what" != npm ]; then
missing=()
# Node.js may come from elsewhere (with its own npm); take Debian's only when there is none.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "[deps] installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
fi
[ "$what" != apt ] || exit 0

# Node packages: the demo service, the page's test bench and the font files the page embeds.
for dir in tools/devservice tests/web tools/webfonts; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      echo "[deps] npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
