#!/usr/bin/env bash
# The Debian packages as a user and a developer meet them: built by scripts/build-debian.sh,
# checked by lintian, installed into this machine with apt, used (qrpicture --version, a picture
# made without a display and read back by zbar and zxing-cpp, the consumer program built
# against libqrpic-dev with CMake and pkg-config), then purged, after which nothing of them may
# be left: no file that dpkg listed, no library in ld.so's cache, nothing named after them.
#   package_test.sh SOURCE WORK ZXING_READ
# Installing into /usr takes root, which CI has; anyone else gets a skip (exit status 77).
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 SOURCE WORK ZXING_READ" >&2; exit 2; }
source=$(cd "$1" && pwd) work=$2 zxing_read=$(realpath -e "$3")

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the Debian packages into /usr needs root; run the tests as root"
  exit 77
fi

packages=(qrpicture libqrpic0 libqrpic-dev)
fail() { echo "FAIL: $*"; exit 1; }
step() { echo "== $*"; }

# Whatever of the packages is on the machine: installed or half-removed packages, and files
# named after them in the places a package or a `cmake --install` would put them.
leftovers() {
  local package state
  for package in "${packages[@]}"; do
    state=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) || continue
    [ "${state:1:1}" = n ] || echo "package $package ($state)"
  done
  local places=() place
  for place in /usr /etc /opt /var/lib/dpkg/info; do
    [ -d "$place" ] && places+=("$place")
  done
  find "${places[@]}" -xdev -name '*qrpic*' 2>/dev/null | sort || true
}

step "nothing of qrpicture on the machine yet"
before=$(leftovers)
[ -z "$before" ] ||
  fail "the machine already holds qrpicture's files or packages, which this test would" \
       "install and remove (apt-get purge ${packages[*]}; files of a cmake --install by hand):" \
       $'\n'"$before"

step "build the packages"
rm -rf "$work"
mkdir -p "$work"
bash "$source/scripts/build-debian.sh" "$work/packages"
version=$(cd "$source" && dpkg-parsechangelog -S Version)
upstream=${version%-*}
project=$(sed -nE 's/^project\(qrpicture VERSION ([^ )]+).*/\1/p' "$source/CMakeLists.txt")
[ "$upstream" = "$project" ] ||
  fail "debian/changelog packages version $upstream, CMakeLists.txt says $project"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debs=()
for package in "${packages[@]}"; do
  deb=$work/packages/${package}_${version}_$arch.deb
  [ -f "$deb" ] || fail "no $deb"
  debs+=("$deb")
  echo "$(du -k "$deb" | cut -f1) kB  ${deb##*/}"
  dpkg-deb -c "$deb" | awk '{ print "    " $1, $3, $6, $7, $8 }'
done

step "lintian"
# lintian reads the packages as nobody: it needs no privilege, and says so when run as root.
# Its informational and pedantic remarks are shown; errors and warnings fail.
# nobody may not reach the build tree (a clone in a private folder), so it reads a copy of the
# packages, from /.
lint=$(mktemp -d)
cp "$work"/packages/* "$lint"/
chmod -R a+rX "$lint"
(cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent \
  lintian --display-info --pedantic --fail-on error,warning \
  "$lint/qrpicture_${version}_$arch.changes") && linted=yes || linted=no
rm -rf "$lint"
[ "$linted" = yes ] || fail "lintian reports errors or warnings (above)"

step "install with apt"
# apt may pull in what the packages need and is missing; the purge takes that out again too.
pulled=$(apt-get install -s --no-install-recommends "${debs[@]}" 2>/dev/null |
           sed -nE 's/^Inst ([^ ]+) .*/\1/p' | grep -vxF "$(printf '%s\n' "${packages[@]}")" ||
           true)
installed=0
remove() {
  [ "$installed" = 1 ] || return 0
  installed=0
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 \
    "${packages[@]}" $pulled >"$work/purge.log" 2>&1
}
trap 'remove || echo "the packages could not be removed: see $work/purge.log"' EXIT
trap 'exit 1' INT TERM HUP
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get cannot install the packages"; }
[ -z "$pulled" ] || echo "apt pulled in: $(echo $pulled)"
for package in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$package" | grep -q '^ii' ||
    fail "$package is not installed after apt-get install"
  dpkg -L "$package" >"$work/$package.list"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in /usr/bin/qrpicture /usr/share/man/man1/qrpicture.1.gz \
            "/usr/lib/$multiarch/libqrpic.so.0" /usr/include/qrpic.h \
            "/usr/lib/$multiarch/libqrpic.so" "/usr/lib/$multiarch/libqrpic.a" \
            "/usr/lib/$multiarch/cmake/qrpic/qrpicConfig.cmake" \
            "/usr/lib/$multiarch/pkgconfig/qrpic.pc"; do
  grep -qxF "$file" "$work"/*.list || fail "no package installs $file"
  [ -e "$file" ] || fail "$file is listed by dpkg but missing"
done
# /lib is /usr/lib, and ld.so may name it either way.
grep -qE "libqrpic\.so\.0 .*=> (/usr)?/lib/$multiarch/libqrpic\.so\.0$" <<<"$(ldconfig -p)" ||
  fail "ld.so's cache does not know /usr/lib/$multiarch/libqrpic.so.0"

# qrpic.pc requires the static library's modules privately, and pkg-config looks for them even
# for the shared one: libqrpic-dev has to bring the package of each.
depends=$(dpkg-query -W -f='${Depends}' libqrpic-dev | tr -d ' ' | tr ',' '\n' |
            sed 's/(.*//')
for module in $(pkg-config --print-requires-private qrpic | awk '{ print $1 }'); do
  pc=$(pkg-config --variable=pcfiledir "$module")/$module.pc
  owner=$(dpkg -S "$pc" 2>/dev/null | cut -d: -f1) || fail "no package holds $pc"
  grep -qxF "$owner" <<<"$depends" ||
    fail "qrpic.pc requires $module, whose $owner libqrpic-dev does not depend on"
done

step "qrpicture --version"
[ "$(command -v qrpicture)" = /usr/bin/qrpicture ] ||
  fail "qrpicture on PATH is $(command -v qrpicture), not the package's /usr/bin/qrpicture"
printed=$(qrpicture --version) || fail "qrpicture --version exits with status $?"
[ "$printed" = "qrpicture $upstream" ] ||
  fail "qrpicture --version prints '$printed', not 'qrpicture $upstream'"
# The program loads the library once it needs it, which --version does.
loaded=$(LD_DEBUG=files qrpicture --version 2>&1 >/dev/null)
grep -qE "calling init: (/usr)?/lib/$multiarch/libqrpic\.so\.0$" <<<"$loaded" ||
  fail "/usr/bin/qrpicture does not load the package's libqrpic.so.0:" \
       "$(grep -E 'qrpic' <<<"$loaded" || echo 'the loader names no libqrpic')"

step "a picture made by the installed program, without a display"
run=$work/run
mkdir -p "$run"
# A warm background, red throughout, green rising from left to right, little blue.
(cd "$run" && vips xyz xy.v 640 480 && vips extract_band xy.v x.v 0 &&
   vips linear x.v rgb.v "0 0.39 0" "220 0 40" --uchar &&
   vips copy rgb.v sunrise.png --interpretation srgb && rm xy.v x.v rgb.v) 2>"$run/vips.log" ||
  fail "vips cannot make the background picture: $(cat "$run/vips.log")"
text="https://example.org/debian/qrpicture?v=$upstream"
printed=$(cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/qrpicture --no-open \
            --text "$text" -o code.png sunrise.png </dev/null) ||
  fail "qrpicture --no-open exits with status $?"
[ -f "$run/code.png" ] || fail "qrpicture --no-open made no $run/code.png"
saved=$(cd "$run" && realpath -e -- "$printed" 2>/dev/null) || saved=
[ "$saved" = "$(realpath "$run/code.png")" ] ||
  fail "qrpicture prints '$printed', not where it saved the picture, $run/code.png"
decoded=$(zbarimg --quiet --raw "$run/code.png") || fail "zbar finds no code in $run/code.png"
[ "$decoded" = "$text" ] || fail "zbar reads '$decoded' from $run/code.png, not '$text'"
decoded=$("$zxing_read" "$run/code.png") || fail "zxing-cpp finds no code in $run/code.png"
[ "$decoded" = "$text" ] || fail "zxing-cpp reads '$decoded' from $run/code.png, not '$text'"
# Drawn over the picture: its red stays well above its blue, as in the background, where a plain
# code has the two equal. (The vips tool's standard error, where it may complain of a missing
# D-Bus, goes to a log that a failure shows.)
mean() { vips extract_band "$run/code.png" "$run/band.v" "$1" && vips avg "$run/band.v"; }
red=$(mean 0 2>"$run/vips.log") && blue=$(mean 2 2>"$run/vips.log") ||
  fail "vips cannot read $run/code.png: $(cat "$run/vips.log")"
awk -v r="$red" -v b="$blue" 'BEGIN { exit !(r > b + 20) }' ||
  fail "$run/code.png is not drawn over the picture: mean red $red, mean blue $blue"
echo "read back '$decoded'; mean red $red, blue $blue"

step "the consumer program against libqrpic-dev"
bash "$source/tests/consumer/build_consumer.sh" /usr "$work/consumer" ||
  fail "the consumer program does not build or run against the installed packages"

step "purge"
remove || { cat "$work/purge.log"; fail "apt-get cannot purge the packages"; }
for package in "${packages[@]}"; do
  while IFS= read -r path; do
    [ "$path" != /. ] || continue
    # Directories that other packages share, /usr/lib and the like, stay.
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      dpkg -S "$path" >/dev/null 2>&1 || [ ! -e "$path" ] ||
        fail "$path, which $package made, is still there and no package owns it"
    else
      [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path of $package is still there"
    fi
  done <"$work/$package.list"
done
cache=$(ldconfig -p)
! grep -q 'libqrpic\.so' <<<"$cache" ||
  fail "ld.so's cache still holds libqrpic: $(grep libqrpic <<<"$cache")"
after=$(leftovers)
[ -z "$after" ] || fail "left behind after the purge:"$'\n'"$after"
echo "PASS: built, installed, used and purged ${packages[*]} $version; nothing is left"
