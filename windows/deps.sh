#!/usr/bin/env bash
# Builds the Windows (x86_64-w64-mingw32) libraries that qrpicture links: Tcl and Tk 8.6 as DLLs
# with their script libraries, Nayuki's qrcodegen (static), zbar's QR Code reader (static, with
# the small iconv of windows/iconv), and zxing-cpp's reader (static) when its sources can be had;
# libwebp with its mux and demux libraries (static), and windows/thread_exit.cpp, which the toolchain file links into every C++ program.
# Their sources come from Debian's own source packages, fetched with apt-get source through a
# private apt configuration inside the cache, so the system's apt setup is never touched and no
# root is needed. apt checks every file against the signed Release files.
#
# Everything lands in the cache, ${QRPICTURE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrpicture-windows}:
#   prefix/   what the project builds against (bin/ DLLs, include/, lib/, lib/pkgconfig/)
#   stamps/   one file per library; it holds the source version and build recipe it was made from
# A library is rebuilt only when its stamp no longer matches or one of its files is gone.
#
# Set QRPICTURE_WINDOWS_REFRESH=1 to re-read Debian's source index even when it is fresh.
set -euo pipefail

die() { echo "deps.sh: $*" >&2; exit 1; }
say() { echo "deps.sh: $*" >&2; }

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${QRPICTURE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrpicture-windows}
prefix=$cache/prefix
triple=x86_64-w64-mingw32
jobs=$(nproc)

for tool in $triple-gcc-posix $triple-g++-posix $triple-windres $triple-ar $triple-ranlib \
            $triple-strip cmake make tclsh8.6 apt-get apt-cache dpkg-source sha256sum; do
  command -v "$tool" >/dev/null || die "$tool is missing; scripts/build-windows.sh installs it"
done

mkdir -p "$cache"/{apt/lists/partial,apt/cache/archives/partial,src,build,logs,stamps} \
         "$prefix"/{bin,include,lib/pkgconfig}
cache=$(cd "$cache" && pwd)
prefix=$cache/prefix

# A compiler update changes the code in every library, so it is part of every stamp.
compiler=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null ||
           $triple-gcc-posix -dumpversion)

# ---- Debian sources, through apt's own client and signature checks ----

cat >"$cache/apt/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOF
[ -r /usr/share/keyrings/debian-archive-keyring.gpg ] ||
  die "/usr/share/keyrings/debian-archive-keyring.gpg is missing (package debian-archive-keyring)"
apt_options=(-o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=-
             -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
             -o "APT::Sandbox::User=$(id -un)")

# The index is read again once a day; a day-old one still names the versions we already built,
# so a machine without network keeps working from the cache.
fresh_index=$(find "$cache/apt/lists" -maxdepth 1 -name '*_Sources*' -mmin -1440 | head -n 1)
if [ -z "$fresh_index" ] || [ "${QRPICTURE_WINDOWS_REFRESH:-0}" = 1 ]; then
  say "reading Debian's source index"
  if ! apt-get "${apt_options[@]}" update -qq >"$cache/logs/apt-update.log" 2>&1; then
    find "$cache/apt/lists" -maxdepth 1 -name '*_Sources*' | grep -q . ||
      die "apt-get update of the source index failed; see $cache/logs/apt-update.log"
    say "apt-get update failed; going on with the source index from before"
  fi
fi

# The highest version of a source package that the index lists.
source_version() {
  local best='' version
  for version in $(apt-cache "${apt_options[@]}" showsrc --only-source "$1" 2>/dev/null |
                   sed -n 's/^Version: //p'); do
    if [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; then best=$version; fi
  done
  [ -n "$best" ] || die "Debian's source index has no package $1"
  echo "$best"
}

# "sha256 name" for each file of one version of a source package, from the signed index.
source_checksums() {
  apt-cache "${apt_options[@]}" showsrc --only-source "$1" |
    awk -v version="$2" 'BEGIN { RS = ""; FS = "\n" }
      {
        found = 0
        for (i = 1; i <= NF; i++) if ($i == "Version: " version) found = 1
        if (!found) next
        for (i = 1; i <= NF; i++) {
          if ($i == "Checksums-Sha256:") { inside = 1; continue }
          if (inside && $i ~ /^ /) { split($i, f, " "); print f[1], f[3] } else inside = 0
        }
        exit
      }'
}

# Unpacks a source package into $cache/src and prints the directory. Debian's patches are
# applied. A package whose Debian packaging tarball the mirror does not serve is unpacked from
# its upstream tarball alone: that is all a cross build needs, and its checksum is still checked
# against the signed index. Returns 1 when the upstream sources themselves cannot be had.
unpack_source() {
  local package=$1 version=$2
  local dir=$cache/src/${package}_$version
  if [ -f "$dir/unpacked" ]; then echo "$dir/tree"; return 0; fi
  rm -rf "$dir"
  mkdir -p "$dir/files"
  (cd "$dir/files" && apt-get "${apt_options[@]}" source -qq --download-only "$package=$version") \
    >"$dir/fetch.log" 2>&1 || true

  local checksums sum name have_all=1 orig=()
  checksums=$(source_checksums "$package" "$version")
  [ -n "$checksums" ] || die "$package $version: no checksums in Debian's source index"
  while read -r sum name; do
    if [ ! -f "$dir/files/$name" ]; then
      have_all=0
      case "$name" in
        *.debian.tar.*) ;;
        *) say "$package $version: the Debian mirror does not serve $name ($(grep -F "$name" "$dir/fetch.log" | grep -m1 -o '[0-9]\{3\}  *[A-Z][A-Za-z ]*[a-z]' || echo "see $dir/fetch.log"))"
           return 1 ;;
      esac
      continue
    fi
    echo "$sum  $dir/files/$name" | sha256sum -c --quiet - >/dev/null 2>&1 ||
      die "$package $version: $name does not match the checksum in Debian's signed index"
    case "$name" in *.orig.tar.*) orig+=("$dir/files/$name") ;; esac
  done <<<"$checksums"
  [ -f "$dir/files/${package}_${version#*:}.dsc" ] ||
    { say "$package $version: apt-get source fetched no .dsc; see $dir/fetch.log"; return 1; }

  if [ "$have_all" = 1 ]; then
    dpkg-source -x "$dir/files/${package}_${version#*:}.dsc" "$dir/tree" >"$dir/unpack.log" 2>&1 ||
      die "$package $version: dpkg-source -x failed; see $dir/unpack.log"
  else
    [ ${#orig[@]} -eq 1 ] || die "$package $version: expected one upstream tarball, found ${#orig[@]}"
    say "$package $version: the mirror lacks Debian's packaging tarball; using the upstream sources unpatched"
    mkdir -p "$dir/upstream"
    tar -xf "${orig[0]}" -C "$dir/upstream"
    local top=("$dir"/upstream/*)
    [ ${#top[@]} -eq 1 ] && [ -d "${top[0]}" ] || die "$package $version: unexpected tarball layout"
    mv "${top[0]}" "$dir/tree"
    rmdir "$dir/upstream"
  fi
  touch "$dir/unpacked"
  echo "$dir/tree"
}

# up_to_date NAME KEY FILE...: the stamp holds KEY and every FILE (relative to the prefix) exists.
up_to_date() {
  local name=$1 key=$2 file
  shift 2
  [ "$(cat "$cache/stamps/$name" 2>/dev/null)" = "$key" ] || return 1
  for file in "$@"; do [ -e "$prefix/$file" ] || return 1; done
}

# run NAME LOG COMMAND...: runs one build step with its output in LOG.
run() {
  local name=$1 log=$2
  shift 2
  "$@" >>"$log" 2>&1 || die "building $name failed at: $*; see $log"
}

cross_env=(CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib
           RC=$triple-windres STRIP=$triple-strip)

# Bump a recipe number whenever that library's build steps below change.
tcl_recipe=1 tk_recipe=1 qrcodegen_recipe=1 zbar_recipe=1 zxing_recipe=1 webp_recipe=1
skipped=()

# ---- the thread-exit fix that the toolchain file links into every C++ program ----

te_sum=$(sha256sum <"$here/windows/thread_exit.cpp" | cut -c1-16)
te_key="thread_exit=$te_sum compiler=$compiler"
if up_to_date thread_exit "$te_key" lib/thread_exit.o; then
  say "thread_exit.o: up to date"
else
  say "thread_exit.o: building"
  log=$cache/logs/thread_exit.log
  : >"$log"
  run thread_exit.o "$log" $triple-g++-posix -O2 -Wall -Wextra -c "$here/windows/thread_exit.cpp" \
    -o "$prefix/lib/thread_exit.o"
  echo "$te_key" >"$cache/stamps/thread_exit"
fi

# ---- Tcl ----

tcl_version=$(source_version tcl8.6)
tcl_key="tcl8.6=$tcl_version recipe=$tcl_recipe compiler=$compiler"
tcl_files=(bin/tcl86.dll lib/libtcl86.dll.a lib/tcl8.6/init.tcl include/tcl.h lib/pkgconfig/tcl.pc)
if up_to_date tcl "$tcl_key" "${tcl_files[@]}"; then
  say "Tcl $tcl_version: up to date"
else
  say "Tcl $tcl_version: building"
  tcl_src=$(unpack_source tcl8.6 "$tcl_version") || die "cannot get the sources of tcl8.6 $tcl_version"
  log=$cache/logs/tcl.log
  : >"$log"
  rm -rf "$cache/build/tcl" && mkdir -p "$cache/build/tcl" && cd "$cache/build/tcl"
  run Tcl "$log" env "${cross_env[@]}" "$tcl_src/win/configure" --host=$triple \
    --build=x86_64-pc-linux-gnu --prefix="$prefix" --enable-64bit --enable-threads --enable-shared
  # A shared Tcl links the zlib1.dll that ships prebuilt in compat/zlib/win64. Compile zlib's
  # sources into tcl86.dll instead: one DLL less, and nothing in it that was not built here.
  sed -i -e "s|^\(LIBS\t*= .*\) \$(shell \$(CYGPATH) '\${ZLIB_DIR_NATIVE}/win64/libz.dll.a')\$|\1|" \
         -e 's|^TCL_OBJS = \${GENERIC_OBJS} \${WIN_OBJS} |&${ZLIB_OBJS} |' Makefile
  grep -q '^TCL_OBJS = .*ZLIB_OBJS' Makefile && ! grep -q '^LIBS.*libz\.dll\.a' Makefile ||
    die "Tcl's win/Makefile no longer has the zlib lines this script rewrites"
  # The Makefile runs tclsh for its generated files and installation; a Windows one cannot run.
  tcl_make=(ZLIB_DLL_FILE= TCL_EXE=tclsh8.6)
  run Tcl "$log" make -j"$jobs" "${tcl_make[@]}"
  run Tcl "$log" make "${tcl_make[@]}" install-binaries install-libraries
  $triple-strip --strip-unneeded "$prefix/bin/tcl86.dll"
  cat >"$prefix/lib/pkgconfig/tcl.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Tool Command Language
Description: Tcl $tcl_version for Windows, linked through tcl86.dll
Version: ${tcl_version%%[+-]*}
Libs: -L\${libdir} -ltcl86
Cflags: -I\${includedir}
EOF
  echo "$tcl_key" >"$cache/stamps/tcl"
fi

# ---- Tk ----

tk_version=$(source_version tk8.6)
tk_key="tk8.6=$tk_version recipe=$tk_recipe on $tcl_key"
tk_files=(bin/tk86.dll lib/libtk86.dll.a lib/tk8.6/tk.tcl include/tk.h lib/pkgconfig/tk.pc)
if up_to_date tk "$tk_key" "${tk_files[@]}"; then
  say "Tk $tk_version: up to date"
else
  say "Tk $tk_version: building"
  tk_src=$(unpack_source tk8.6 "$tk_version") || die "cannot get the sources of tk8.6 $tk_version"
  # Tk compiles against Tcl's private headers, from the source tree named in tclConfig.sh.
  unpack_source tcl8.6 "$tcl_version" >/dev/null || die "cannot get the sources of tcl8.6 $tcl_version"
  log=$cache/logs/tk.log
  : >"$log"
  rm -rf "$cache/build/tk" && mkdir -p "$cache/build/tk" && cd "$cache/build/tk"
  run Tk "$log" env "${cross_env[@]}" "$tk_src/win/configure" --host=$triple \
    --build=x86_64-pc-linux-gnu --prefix="$prefix" --enable-64bit --enable-threads --enable-shared \
    --with-tcl="$prefix/lib"
  run Tk "$log" make -j"$jobs" TCL_EXE=tclsh8.6
  run Tk "$log" make TCL_EXE=tclsh8.6 install-binaries install-libraries
  $triple-strip --strip-unneeded "$prefix/bin/tk86.dll"
  cat >"$prefix/lib/pkgconfig/tk.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: The Tk Toolkit
Description: Tk $tk_version for Windows, linked through tk86.dll
Version: ${tk_version%%[+-]*}
Requires: tcl >= 8.6
Libs: -L\${libdir} -ltk86
Cflags: -I\${includedir}
EOF
  echo "$tk_key" >"$cache/stamps/tk"
fi

# ---- qrcodegen (C++) ----

qr_version=$(source_version qr-code-generator)
qr_key="qr-code-generator=$qr_version recipe=$qrcodegen_recipe compiler=$compiler"
qr_files=(lib/libqrcodegencpp.a include/qrcodegen/qrcodegen.hpp lib/pkgconfig/qrcodegencpp.pc)
if up_to_date qrcodegen "$qr_key" "${qr_files[@]}"; then
  say "qrcodegen $qr_version: up to date"
else
  say "qrcodegen $qr_version: building"
  qr_src=$(unpack_source qr-code-generator "$qr_version") ||
    die "cannot get the sources of qr-code-generator $qr_version"
  log=$cache/logs/qrcodegen.log
  : >"$log"
  rm -rf "$cache/build/qrcodegen" && mkdir -p "$cache/build/qrcodegen" && cd "$cache/build/qrcodegen"
  run qrcodegen "$log" $triple-g++-posix -O2 -std=c++17 -Wall -c "$qr_src/cpp/qrcodegen.cpp" -o qrcodegen.o
  rm -f libqrcodegencpp.a
  run qrcodegen "$log" $triple-ar rcs libqrcodegencpp.a qrcodegen.o
  install -D -m 644 libqrcodegencpp.a "$prefix/lib/libqrcodegencpp.a"
  install -D -m 644 "$qr_src/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/qrcodegen.hpp"
  # Debian's qrcodegencpp.pc points into include/qrcodegen; the second -I lets the
  # <qrcodegen/qrcodegen.hpp> spelling work as well, as it does with /usr/include on Linux.
  cat >"$prefix/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/qrcodegen

Name: qrcodegencpp
Description: QR Code generator library, C++ version ($qr_version, static, for Windows)
Version: ${qr_version%%-*}
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir} -I\${prefix}/include
EOF
  echo "$qr_key" >"$cache/stamps/qrcodegen"
fi

# ---- zbar (image scanner and QR Code reader only, static), with our iconv ----

# The generator reads its pictures back with zbar where zxing-cpp cannot be built. Only the
# image scanner and the QR Code decoder are compiled, straight from zbar's sources: its
# autotools build would need the autoconf tool chain and an iconv, which MinGW-w64 lacks.
# windows/iconv has the conversions that zbar's QR Code text decoder asks for.
zbar_version=$(source_version zbar)
iconv_sum=$(cat "$here"/windows/iconv/iconv.{h,c} | sha256sum | cut -c1-16)
zbar_key="zbar=$zbar_version recipe=$zbar_recipe iconv=$iconv_sum compiler=$compiler"
zbar_files=(lib/libzbar.a lib/libiconv.a include/zbar.h include/iconv.h lib/pkgconfig/zbar.pc)
if up_to_date zbar "$zbar_key" "${zbar_files[@]}"; then
  say "zbar $zbar_version: up to date"
else
  say "zbar $zbar_version: building"
  zbar_src=$(unpack_source zbar "$zbar_version") ||
    die "cannot get the sources of zbar $zbar_version"
  log=$cache/logs/zbar.log
  : >"$log"
  rm -rf "$cache/build/zbar" && mkdir -p "$cache/build/zbar" && cd "$cache/build/zbar"
  run iconv "$log" $triple-gcc-posix -O2 -Wall -c "$here/windows/iconv/iconv.c" -o iconv.o
  run iconv "$log" $triple-ar rcs libiconv.a iconv.o
  install -D -m 644 libiconv.a "$prefix/lib/libiconv.a"
  install -D -m 644 "$here/windows/iconv/iconv.h" "$prefix/include/iconv.h"

  # What zbar's configure would define for this build: the QR Code reader and nothing else.
  zbar_upstream=${zbar_version#*:}
  zbar_upstream=${zbar_upstream%%-*}
  IFS=. read -r zbar_major zbar_minor zbar_patch <<<"$zbar_upstream"
  printf '#define %s\n' 'ENABLE_QRCODE 1' 'HAVE_ERRNO_H 1' 'HAVE_INTTYPES_H 1' \
    "ZBAR_VERSION_MAJOR $zbar_major" "ZBAR_VERSION_MINOR $zbar_minor" \
    "ZBAR_VERSION_PATCH ${zbar_patch:-0}" >config.h
  zbar_sources=(config error image img_scanner refcnt scanner symbol decoder decoder/qr_finder
                qrcode/bch15_5 qrcode/binarize qrcode/isaac qrcode/qrdec qrcode/qrdectxt
                qrcode/rs qrcode/util)
  zbar_objects=() pids=()
  for source in "${zbar_sources[@]}"; do
    zbar_objects+=("${source//\//_}.o")
    $triple-gcc-posix -O2 -Wall -I. -I"$zbar_src/include" -I"$zbar_src/zbar" -I"$prefix/include" \
      -c "$zbar_src/zbar/$source.c" -o "${zbar_objects[-1]}" >"${zbar_objects[-1]}.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    cat "${zbar_objects[$i]}.log" >>"$log"
    [ "$status" = 0 ] || die "building zbar failed at ${zbar_sources[$i]}.c; see $log"
  done
  run zbar "$log" $triple-ar rcs libzbar.a "${zbar_objects[@]}"
  install -D -m 644 libzbar.a "$prefix/lib/libzbar.a"
  install -D -m 644 "$zbar_src/include/zbar.h" "$prefix/include/zbar.h"
  # In C++ zbar.h includes its C++ wrappers, which are headers only.
  for header in Decoder Exception Image ImageScanner Processor Scanner Symbol Video Window; do
    install -D -m 644 "$zbar_src/include/zbar/$header.h" "$prefix/include/zbar/$header.h"
  done
  cat >"$prefix/lib/pkgconfig/zbar.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zbar
Description: zbar's image scanner and QR Code reader ($zbar_version, static, for Windows)
Version: $zbar_upstream
Libs: -L\${libdir} -lzbar -liconv
Cflags: -I\${includedir}
EOF
  echo "$zbar_key" >"$cache/stamps/zbar"
fi

# ---- libwebp with libwebpdemux and libwebpmux (static, no tools) ----

# WIC has no WebP encoder, and Wine no WebP decoder: the picture layer reads and writes WebP
# through libwebp itself. (Its 1.2 releases compile sharpyuv into libwebp.)
webp_version=$(source_version libwebp)
webp_key="libwebp=$webp_version recipe=$webp_recipe compiler=$compiler"
webp_files=(lib/libwebp.a lib/libwebpdemux.a lib/libwebpmux.a
            include/webp/encode.h include/webp/demux.h include/webp/mux.h lib/pkgconfig/libwebpmux.pc)
if up_to_date webp "$webp_key" "${webp_files[@]}"; then
  say "libwebp $webp_version: up to date"
else
  say "libwebp $webp_version: building"
  webp_src=$(unpack_source libwebp "$webp_version") || die "cannot get the sources of libwebp $webp_version"
  log=$cache/logs/webp.log
  : >"$log"
  rm -rf "$cache/build/webp"
  webp_no_tools=()
  for tool in ANIM_UTILS CWEBP DWEBP GIF2WEBP IMG2WEBP VWEBP WEBPINFO WEBPMUX EXTRAS; do
    webp_no_tools+=(-DWEBP_BUILD_$tool=OFF)
  done
  run libwebp "$log" cmake -S "$webp_src" -B "$cache/build/webp" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DQRPICTURE_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DWEBP_BUILD_LIBWEBPMUX=ON "${webp_no_tools[@]}"
  run libwebp "$log" cmake --build "$cache/build/webp" -j "$jobs"
  run libwebp "$log" cmake --install "$cache/build/webp"
  echo "$webp_key" >"$cache/stamps/webp"
fi

# ---- zxing-cpp (reader only, static) ----

zx_version=$(source_version zxing-cpp)
zx_key="zxing-cpp=$zx_version recipe=$zxing_recipe compiler=$compiler"
zx_files=(lib/libZXing.a include/ZXing/ReadBarcode.h lib/pkgconfig/zxing.pc)
if up_to_date zxing "$zx_key" "${zx_files[@]}"; then
  say "zxing-cpp $zx_version: up to date"
elif ! zx_src=$(unpack_source zxing-cpp "$zx_version"); then
  say "zxing-cpp $zx_version: not built: its sources cannot be downloaded"
  skipped+=("zxing-cpp")
else
  say "zxing-cpp $zx_version: building"
  log=$cache/logs/zxing.log
  : >"$log"
  rm -rf "$cache/build/zxing"
  run zxing-cpp "$log" cmake -S "$zx_src" -B "$cache/build/zxing" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DQRPICTURE_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_READERS=ON -DBUILD_WRITERS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_BLACKBOX_TESTS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_PYTHON_MODULE=OFF
  run zxing-cpp "$log" cmake --build "$cache/build/zxing" -j "$jobs"
  run zxing-cpp "$log" cmake --install "$cache/build/zxing"
  echo "$zx_key" >"$cache/stamps/zxing"
fi

if [ ${#skipped[@]} -gt 0 ]; then
  say "done, without ${skipped[*]}; prefix: $prefix"
else
  say "done; prefix: $prefix"
fi
