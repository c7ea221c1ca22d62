#!/usr/bin/env bash
# Installs the Debian packages that building and testing Talko Desktop need, and the page
# tests' npm packages. Idempotent: it installs only what is missing. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config python3 openssl ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libpulse-dev libcurl4-openssl-dev
  libssl-dev nlohmann-json3-dev libspeexdsp-dev libwebrtc-audio-processing-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils sox
  pipewire pipewire-pulse pipewire-bin wireplumber
  xvfb xdotool xclip x11-utils imagemagick dbus dbus-x11 weston
  # the CPU bench under a real GNOME Shell (tests/support/gnome_session.sh)
  gnome-shell gnome-shell-extension-appindicator dconf-gsettings-backend dconf-service gjs
  chromium curl iproute2 fonts-noto-color-emoji tesseract-ocr tesseract-ocr-rus strace gdb
  desktop-file-utils appstream debootstrap lintian binutils dpkg-dev man-db file
  # the accessibility test: the accessibility bus and its Python bindings
  at-spi2-core python3-pyatspi
)

# Node.js may come from elsewhere on the machine (with its own npm); add Debian's only if absent.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--with-node" ] && [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  fi
fi
