#!/usr/bin/env bash
# Gathers into DIR/licences the licences of everything that the Windows program and its
# installer ship: qrpicture's own (LICENSE, as qrpicture.txt), the copyright file of each Debian
# source package whose code is in qrpicture.exe, tcl86.dll, tk86.dll, lib\ or the installer,
# named after that source package, and an index, README.txt, that says what each covers.
#   licences.sh PREFIX DIR VERSION
# The libraries that windows/deps.sh built keep theirs in PREFIX/share/copyright; the rest come
# from the Debian packages installed here: the compiler's runtime, which is linked into every
# exe and DLL, the copies of zlib and libtommath that Tcl's sources hold and compiles into
# tcl86.dll (Debian's Tcl uses Debian's own, so its copyright file leaves them out), and NSIS,
# whose code the installer and the uninstaller are.
set -euo pipefail

die() { echo "licences.sh: $*" >&2; exit 1; }

[ $# -eq 3 ] || { echo "usage: $0 PREFIX DIR VERSION" >&2; exit 2; }
prefix=$1 out=$2/licences version=$3
here=$(cd "$(dirname "$0")" && pwd)

# What of each source package ships, for the index.
shipped() {
  case "$1" in
    tcl8.6) echo 'tcl86.dll and lib\tcl8.6' ;;
    tk8.6) echo 'tk86.dll and lib\tk8.6' ;;
    zlib) echo "the copy in Tcl's sources, compiled into tcl86.dll" ;;
    libtommath) echo "the copy in Tcl's sources, compiled into tcl86.dll" ;;
    gcc-mingw-w64) echo "GCC's runtime (libgcc, libstdc++), linked into each .exe and .dll" ;;
    mingw-w64) echo "MinGW-w64's C runtime start-up code and winpthreads, linked into each .exe" \
                    "and .dll" ;;
    nsis) echo "qrpicture-$version-setup.exe and the uninstall.exe it installs" ;;
    *) echo 'linked into qrpicture.exe' ;;
  esac
}

rm -rf "$out"
mkdir -p "$out"
index=()

cp "$here/../LICENSE" "$out/qrpicture.txt"
index+=("qrpicture.txt|qrpicture $version itself, under the GNU GPL, version 3 or later:"\
" qrpicture.exe")

# The libraries built from the sources that windows/deps.lock pins.
for copyright in "$prefix"/share/copyright/*; do
  [ -f "$copyright" ] || die "no copyright files in $prefix/share/copyright; run windows/deps.sh"
  package=$(basename "$copyright")
  locked=$(awk -v package="$package" '$1 == "package" && $2 == package { print $3 }' \
             "$here/deps.lock")
  [ -n "$locked" ] || die "$copyright belongs to no package of windows/deps.lock"
  cp "$copyright" "$out/$package.txt"
  index+=("$package.txt|$package $locked, built from its sources: $(shipped "$package")")
done

# The rest, from the installed binary packages that carry them.
for binary in gcc-mingw-w64-base mingw-w64-common zlib1g libtommath1 nsis; do
  fields=$(dpkg-query -W -f='${source:Package} ${Version}' "$binary" 2>/dev/null) ||
    die "$binary is not installed; scripts/install-deps.sh windows installs it"
  read -r package binary_version <<<"$fields"
  [ -f "/usr/share/doc/$binary/copyright" ] || die "/usr/share/doc/$binary/copyright is missing"
  cp "/usr/share/doc/$binary/copyright" "$out/$package.txt"
  index+=("$package.txt|$package, as the Debian package $binary $binary_version:"\
" $(shipped "$package")")
done

{
  echo "The licences of qrpicture $version for Windows: qrpicture.txt is qrpicture's own, the GNU"
  echo "GPL, version 3 or later; each other file here is the copyright file (debian/copyright) of"
  echo "a Debian 12 source package whose code it ships."
  echo
  printf '%s\n' "${index[@]}" | sort | awk -F'|' '{ printf "%-22s %s\n", $1, $2 }'
  echo
  echo "libimagequant's licence is the GNU GPL, version 3 or later (libimagequant.txt), and"
  echo "qrpicture.exe links it: whoever passes qrpicture.exe on does so under that licence, with"
  echo "its source: qrpicture's own and that of the Debian source packages above."
} | sed 's/$/\r/' >"$out/README.txt"
