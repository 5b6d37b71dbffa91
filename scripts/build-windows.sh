#!/usr/bin/env bash
# Cross-builds qrpicture for 64-bit Windows on Debian 12 and gathers what it needs to run into
# build-windows/dist/: qrpicture.exe, tcl86.dll, tk86.dll and lib/tcl8.6, lib/tk8.6 (the MinGW
# runtime is linked in). The Windows libraries are built once from Debian's source packages by
# windows/deps.sh into a cache outside the repository (see windows/README.md).
#   bash scripts/build-windows.sh          install what is missing, build, gather dist/
#   bash scripts/build-windows.sh --test   the same with the tests, then run them under Wine;
#                                          the end-to-end run reads its picture with the Linux
#                                          build's tests/zxing_read (build/, which
#                                          scripts/test.sh makes first)
# Installs the missing Debian packages, with sudo unless run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-windows
triple=x86_64-w64-mingw32

die() { echo "build-windows.sh: $*" >&2; exit 1; }

test=0
for arg in "$@"; do
  case "$arg" in
    --test) test=1 ;;
    *) echo "build-windows.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

if [ "$test" = 1 ]; then
  bash "$here/scripts/install-deps.sh" windows-test
else
  bash "$here/scripts/install-deps.sh" windows
fi

bash "$here/windows/deps.sh"
cache=${QRPICTURE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrpicture-windows}
prefix=$(cd "$cache/prefix" && pwd)
# deps.sh rebuilds the prefix only while it holds this lock alone; the build reads it meanwhile.
exec {cache_lock}>>"$cache/lock"
flock -s "$cache_lock"
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake"
           -DQRPICTURE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release)
mkdir -p "$build"
# CMake keeps pkg-config's answers in its cache: a build made against another prefix starts over.
[ "$(cat "$build/prefix" 2>/dev/null)" = "$prefix" ] || rm -f "$build/CMakeCache.txt"
echo "$prefix" >"$build/prefix"

options=(-DQRPICTURE_BUILD_TESTS=OFF -DQRPICTURE_BUILD_BENCH=OFF)
if [ "$test" = 1 ]; then
  options=(-DQRPICTURE_BUILD_TESTS=ON -DQRPICTURE_BUILD_BENCH=OFF
           -DQRPICTURE_LINUX_ZXING_READ="$here/build/tests/zxing_read")
  [ -x "$here/build/tests/zxing_read" ] ||
    die "the end-to-end run needs the Linux build's tests/zxing_read in $here/build" \
        "(bash scripts/test.sh builds it first)"
fi
if ! cmake -S "$here" -B "$build" "${toolchain[@]}" "${options[@]}" \
       >"$build/configure.log" 2>&1; then
  # pkg-config names a missing package on its own line, before CMake's error.
  reason=$(sed -nE "s/.*[Pp]ackage '([^']+)'.*not found.*/no Windows build of \1/p" \
             "$build/configure.log" | head -n 1)
  [ -n "$reason" ] ||
    reason=$(grep -m1 -A1 '^CMake Error' "$build/configure.log" | tail -n 1 | sed 's/^ *//')
  die "qrpicture does not configure for Windows ($reason); see $build/configure.log"
fi
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 ||
  die "qrpicture does not build for Windows; see $build/build.log"

dist=$build/dist
rm -rf "$dist"
mkdir -p "$dist/lib"
cp "$prefix/bin/tcl86.dll" "$prefix/bin/tk86.dll" "$dist/"
cp -r "$prefix/lib/tcl8.6" "$prefix/lib/tk8.6" "$dist/lib/"
# strip stamps a PE file with the time it writes it, unless SOURCE_DATE_EPOCH names one: the
# link time keeps the stripped exe the same while the exe is.
SOURCE_DATE_EPOCH=$(stat -c %Y "$build/qrpicture.exe") \
  $triple-strip -o "$dist/qrpicture.exe" "$build/qrpicture.exe"
# What the exe and the DLLs beside it import must be one of them or one of these DLLs of
# Windows itself, present on every Windows since Vista. Anything else would be missing on the
# user's machine: a libstdc++-6.dll, say, means the static runtime was lost.
windows_dlls=" advapi32 comctl32 comdlg32 gdi32 imm32 kernel32 msvcrt netapi32 ole32 oleaut32
               shell32 shlwapi user32 userenv ws2_32 "
for binary in "$dist"/*.exe "$dist"/*.dll; do
  for dll in $($triple-objdump -p "$binary" | sed -n 's/^\tDLL Name: //p'); do
    name=${dll,,}
    [[ $windows_dlls == *[[:space:]]${name%.dll}[[:space:]]* ]] || [ -f "$dist/$dll" ] ||
      die "$(basename "$binary") imports $dll, which is neither shipped in $dist nor one of" \
          "the Windows DLLs that this script allows"
  done
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"
sed "s/@VERSION@/$version/g; s/\$/\r/" "$here/windows/package-readme.txt.in" >"$dist/README.txt"
bash "$here/windows/licences.sh" "$prefix" "$dist" "$version" ||
  die "cannot gather the licences of what $dist holds"
exec {cache_lock}>&-
echo "build-windows.sh: $dist/qrpicture.exe is ready" >&2

# ---- the zip and the installer ----

zip=$build/qrpicture-$version-win64.zip setup=$build/qrpicture-$version-setup.exe
find "$build" -maxdepth 1 \( -name 'qrpicture-*-win64.zip' -o -name 'qrpicture-*-setup.exe' \) \
  ! -name "${setup##*/}" -delete
# The zip holds dist/ as the folder qrpicture-VERSION.
rm -rf "$build/package"
mkdir -p "$build/package"
cp -al "$dist" "$build/package/qrpicture-$version"
(cd "$build/package" && cmake -E tar cf "$zip" --format=zip "qrpicture-$version") ||
  die "cannot pack $zip"

# The installer's macros INSTALL_FILES and UNINSTALL_FILES: each folder and file of dist/, so
# that the uninstaller deletes exactly what was installed (and a folder only once it is empty).
# In an NSIS string $ starts a variable: $$ is a $.
write_installer_files() {
  local dir
  local installed='s/\$/$$/g; s|^\.||; s|/|\\|g; s|.*|"$INSTDIR&"|'
  echo '!macro INSTALL_FILES'
  (cd "$dist" && find . -type d | LC_ALL=C sort) | while IFS= read -r dir; do
    echo "$dir" | sed "$installed; s/^/  SetOutPath /"
    find "$dist/$dir" -mindepth 1 -maxdepth 1 -type f | LC_ALL=C sort |
      sed 's/\$/$$/g; s/.*/  File "&"/'
  done
  echo '  SetOutPath "$INSTDIR"'
  echo '!macroend'
  echo '!macro UNINSTALL_FILES'
  (cd "$dist" && find . -type f | LC_ALL=C sort) | sed "$installed; s/^/  Delete /"
  (cd "$dist" && find . -mindepth 1 -type d | LC_ALL=C sort -r) | sed "$installed; s/^/  RMDir /"
  echo '!macroend'
}

installer=$build/installer
mkdir -p "$installer"
[ -z "$(cd "$dist" && find . -name '*"*')" ] || die "a file in $dist has a \" in its name"
write_installer_files >"$installer/files.nsh"
# The installer shows the program's icon, drawn as the exe's is.
[ "$installer/qrpicture.ico" -nt "$here/windows/make_icon.tcl" ] ||
  tclsh8.6 "$here/windows/make_icon.tcl" "$installer/qrpicture.ico" ||
  die "cannot draw the installer's icon"
version4=$version
while [[ $version4 != *.*.*.* ]]; do version4+=.0; done
# makensis takes 9 s to compress: an installer made of the same files is kept.
setup_key=$({ (cd "$dist" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
              sha256sum "$here/windows/installer.nsi" "$here/windows/path_entry.nsh" \
                "$installer/files.nsh" "$installer/qrpicture.ico"
              echo "$version $(makensis -VERSION)"; } | sha256sum)
if [ ! -f "$setup" ] || [ "$(cat "$installer/stamp" 2>/dev/null)" != "$setup_key" ]; then
  rm -f "$setup" "$installer/stamp"
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION4="$version4" \
    -DFILES="$installer/files.nsh" -DICON="$installer/qrpicture.ico" -DOUTFILE="$setup" \
    "$here/windows/installer.nsi" >"$installer/makensis.log" 2>&1 ||
    die "makensis cannot build the installer; see $installer/makensis.log"
  echo "$setup_key" >"$installer/stamp"
fi
echo "build-windows.sh: $zip and $setup are ready" >&2

if [ "$test" = 1 ]; then
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
fi