#!/usr/bin/env bash
# Builds the release .deb and installs it with apt into a clean Debian 12 system (a fresh
# debootstrap chroot), then runs both programs' --version there. Proves the package pulls the
# runtime libraries it needs. Usage: deb_install.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$(cd "${1:?source dir}" && pwd)
work=${2:?work dir}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Presets are read from the working directory.
(cd "$src" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)" --target talko talko_desktop)
(cd "$src/build/release" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/talko-desktop_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Depends):'

root="$work/root"
if [ ! -x "$root/usr/bin/apt-get" ]; then
  rm -rf "$root"
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  debootstrap --variant=minbase bookworm "$root" "${mirror:-http://deb.debian.org/debian}" >"$work/debootstrap.log" 2>&1 \
    || { tail -20 "$work/debootstrap.log"; exit 1; }
fi
cleanup() { umount "$root/proc" 2>/dev/null || true; }
trap cleanup EXIT
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 || { tail -30 "$work/install.log"; exit 1; }
chroot "$root" talko-desktop --version
chroot "$root" talko --version
test -f "$root/usr/share/applications/ru.talko.desktop.desktop"
test -f "$root/usr/share/icons/hicolor/32x32/apps/ru.talko.desktop.png"
test -f "$root/usr/share/metainfo/ru.talko.desktop.metainfo.xml"
echo "deb_install: installed into a clean Debian 12 and ran"
