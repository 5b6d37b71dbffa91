#!/usr/bin/env bash
# Installs the Debian packages that the build needs, plus those named by the given groups
# ("run", "test", "debian", "windows", "windows-test"), skipping what is already there. Uses sudo
# when not run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++ make cmake pkg-config tk8.6-dev libvips-dev libqrcodegencpp-dev libzxing-dev
          libzbar-dev libstb-dev libimagequant-dev libwebp-dev)
# The MinGW-w64 compiler builds the Windows program (scripts/build-windows.sh); tclsh,
# dpkg-source and Debian's keyring build its libraries from Debian's sources; makensis builds
# its installer; zlib1g and libtommath1 carry the copyright files of the copies of zlib and
# libtommath in Tcl's sources.
windows=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 tcl8.6
         dpkg-dev debian-archive-keyring nsis zlib1g libtommath1)
# dpkg-buildpackage builds the Debian packages (scripts/build-debian.sh) and lintian checks them;
# the build dependencies that debian/control names come on top, through apt-get build-dep.
debian=(dpkg-dev lintian)
# Wine runs the Windows tests, googletest's sources build them, unzip reads the zip.
windows_test=(wine wine64 xvfb xdotool libvips-tools googletest unzip)
# Captions are drawn with the system's fonts: Noto's CJK and colour emoji fonts cover what
# DejaVu, libvips's default, lacks. rsvg-convert and pdftoppm rasterise the print formats in the
# tests.
fonts=(fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji)
build_deps=0
for group in "$@"; do
  case "$group" in
    run) packages+=(xdg-utils "${fonts[@]}") ;;
    test) packages+=(libgtest-dev libbenchmark-dev zbar-tools xvfb xdotool
                     libvips-tools x11-xserver-utils mate-backgrounds time clang-14
                     libclang-rt-14-dev nodejs librsvg2-bin poppler-utils "${fonts[@]}"
                     "${debian[@]}" "${windows[@]}" "${windows_test[@]}")
          build_deps=1
          # npm installs OpenCV's QR Code decoder for bench/scan_quality; a node from elsewhere
          # may bring its own npm.
          command -v npm >/dev/null || packages+=(npm) ;;
    debian) packages+=("${debian[@]}"); build_deps=1 ;;
    windows) packages+=("${windows[@]}") ;;
    windows-test) packages+=("${windows[@]}" "${windows_test[@]}") ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
# dpkg-checkbuilddeps reads debian/control as dpkg-buildpackage will.
if [ "$build_deps" = 1 ] && ! (cd "$here" && dpkg-checkbuilddeps) >/dev/null 2>&1; then
  echo "Installing the build dependencies of the Debian packages (debian/control)" >&2
  [ "$updated" = 1 ] || "${sudo[@]}" apt-get update -qq
  (cd "$here" && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y -qq \
     --no-install-recommends ./ >/dev/null)
fi
