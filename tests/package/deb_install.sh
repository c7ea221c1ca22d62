#!/usr/bin/env bash
# Builds the release .deb, checks that both programs carry Debian's hardening (readelf), that
# lintian finds neither an error nor a warning in the package, that its manual pages render
# without a complaint and its desktop entry and AppStream metadata validate, then installs it with apt into a clean Debian 12 system
# (a fresh debootstrap chroot) and runs both programs' --version there. Proves the package pulls
# the runtime libraries it needs. Usage: deb_install.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$(cd "${1:?source dir}" && pwd)
work=${2:?work dir}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Presets are read from the working directory.
(cd "$src" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)" --target talko talko_desktop page_screenshots)
(cd "$src/build/release" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/talko-desktop_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Depends):'
# The libcurl the transport's options need, which the library's symbols alone do not tell.
dpkg-deb --field "$deb" Depends | grep -q 'libcurl4 (>= 7.85.0)' ||
  { echo "the package does not ask for libcurl 7.85 or later"; exit 1; }

# Hardening, read from the binaries as shipped (stripped): position-independent, full RELRO
# (a GNU_RELRO segment and BIND_NOW), the stack protector and fortified libc calls in use.
unpacked="$work/unpacked"
rm -rf "$unpacked" && dpkg-deb -x "$deb" "$unpacked"
for bin in talko talko-desktop; do
  f="$unpacked/usr/bin/$bin"
  readelf -hW "$f" | grep -q 'Type:.*DYN' || { echo "$bin: not a position-independent executable"; exit 1; }
  readelf -lW "$f" | grep -q GNU_RELRO || { echo "$bin: no RELRO segment"; exit 1; }
  readelf -dW "$f" | grep -Eq 'BIND_NOW|FLAGS.*\bNOW\b' || { echo "$bin: not linked with BIND_NOW"; exit 1; }
  syms=$(readelf --dyn-syms -W "$f")
  grep -q '__stack_chk_fail' <<<"$syms" || { echo "$bin: no stack protector"; exit 1; }
  grep -Eq '__[a-z_]+_chk(@|$| )' <<<"$(grep -v __stack_chk_fail <<<"$syms")" ||
    { echo "$bin: no fortified calls (_FORTIFY_SOURCE)"; exit 1; }
  echo "$bin: PIE, full RELRO, stack protector, fortify"
done

# lintian: no errors and no warnings (notes and pedantic tags are printed for whoever reads the log).
lintian --fail-on error,warning --no-tag-display-limit "$deb" || { echo "lintian reported errors or warnings"; exit 1; }

# The manual pages as shipped: each renders, and groff and man have nothing to say about it.
for page in talko talko-desktop; do
  f="$unpacked/usr/share/man/man1/$page.1.gz"
  complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$f" 2>&1 >/dev/null)
  [ -z "$complaints" ] || { echo "$page(1): $complaints"; exit 1; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$f" | grep -q "^EXIT STATUS" || { echo "$page(1) does not render"; exit 1; }
  echo "$page(1): renders cleanly"
done
desktop-file-validate "$unpacked/usr/share/applications/ru.talko.desktop.desktop"
appstreamcli validate --pedantic --no-net "$unpacked/usr/share/metainfo/ru.talko.desktop.metainfo.xml"
for shot in login record; do
  file "$unpacked/usr/share/talko-desktop/screenshots/$shot.png" | grep -q "PNG image data, 380 x 520" ||
    { echo "screenshot $shot.png is not a 380 x 520 PNG"; exit 1; }
done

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
test -f "$root/usr/share/man/man1/talko.1.gz"
test -f "$root/usr/share/man/man1/talko-desktop.1.gz"
echo "deb_install: installed into a clean Debian 12 and ran"
