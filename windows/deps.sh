#!/usr/bin/env bash
# Builds the Windows (x86_64-w64-mingw32) libraries that qrpicture links: Tcl and Tk 8.6 as DLLs
# with their script libraries, Nayuki's qrcodegen, zbar's QR Code reader (with the small iconv of
# windows/iconv), libwebp with its mux and demux libraries, libimagequant, and zxing-cpp's reader
# when its sources can be had (all static), and windows/thread_exit.cpp, which the toolchain file
# links into every C++ program.
#
# They are built from the Debian source packages that windows/deps.lock pins, exactly those
# versions, each file checked against the SHA-256 there. The files are fetched with apt-get
# source through a private apt configuration inside the cache (so the system's apt setup is
# never touched and no root is needed, and apt checks them against Debian's signed index too),
# and only when the cache does not have them: a build whose libraries are all there looks
# nothing up.
#
# Everything lands in the cache,
# ${QRPICTURE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrpicture-windows}:
#   prefix/   what the project builds against (bin/ DLLs, include/, lib/, lib/pkgconfig/), and
#             share/copyright/, the copyright file of each library's sources, which ships
#   stamps/   one file per library: the sources, patches and build recipe it was made from
#   src/      the fetched files and their unpacked trees
# A library is rebuilt only when its stamp no longer matches or one of its files is gone. One
# deps.sh at a time works in a cache; another waits for it.
#
#   windows/deps.sh                  build what is missing
#   windows/deps.sh --update-lock    pin the versions that Debian's source index lists today
# Set QRPICTURE_WINDOWS_REFRESH=1 to ask again at once for what was not served before (an
# optional package, a package's patches), instead of a day later.
set -euo pipefail

die() { echo "deps.sh: $*" >&2; exit 1; }
say() { echo "deps.sh: $*" >&2; }

here=$(cd "$(dirname "$0")/.." && pwd)
lock_file=$here/windows/deps.lock
cache=${QRPICTURE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrpicture-windows}
prefix=$cache/prefix
triple=x86_64-w64-mingw32
jobs=$(nproc)
readonly retry_after_s=86400

update_lock=0
for arg in "$@"; do
  case "$arg" in
    --update-lock) update_lock=1 ;;
    *) echo "deps.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

for tool in $triple-gcc-posix $triple-g++-posix $triple-windres $triple-ar $triple-ranlib \
            $triple-strip cmake make tclsh8.6 apt-get apt-cache dpkg-source sha256sum flock; do
  command -v "$tool" >/dev/null || die "$tool is missing; scripts/build-windows.sh installs it"
done
[ -r "$lock_file" ] || die "$lock_file is missing"

mkdir -p "$cache"/{apt/lists/partial,apt/cache/archives/partial,src,build,logs,stamps} \
         "$prefix"/{bin,include,lib/pkgconfig}
cache=$(cd "$cache" && pwd)
prefix=$cache/prefix

# Two builds at once would rewrite each other's sources and libraries.
exec {cache_lock}>"$cache/lock"
if ! flock -n "$cache_lock"; then
  say "waiting for another build that uses $cache"
  flock "$cache_lock"
fi

# A compiler update changes the code in every library, so it is part of every stamp.
compiler=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null ||
           $triple-gcc-posix -dumpversion)

# ---- the lock file ----

declare -A locked_version=() locked_flags=() locked_files=()
locked_packages=()
while read -r kind name value rest; do
  case "$kind" in
    ''|'#'*) ;;
    package)
      [ -n "$value" ] || die "$lock_file: no version for $name"
      package=$name
      locked_packages+=("$name")
      locked_version[$name]=$value
      locked_flags[$name]=" $rest "
      locked_files[$name]= ;;
    file)
      [ -n "${package:-}" ] && [[ $value =~ ^[0-9a-f]{64}$ ]] ||
        die "$lock_file: bad line: $kind $name $value"
      locked_files[$package]+="$value $name"$'\n' ;;
    *) die "$lock_file: bad line: $kind $name $value $rest" ;;
  esac
done <"$lock_file"
unset package

has_flag() { [[ ${locked_flags[$1]-} == *" $2 "* ]]; }

# A short fingerprint of what the lock file pins for one package, for its stamp.
locked_sum() { printf '%s' "${locked_files[$1]}" | sha256sum | cut -c1-16; }

# ---- Debian's mirror, through apt's own client and signature checks ----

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

# Why apt could not get something, from its log: "not served" (the mirror answers 404), "no
# network" (the mirror cannot be reached), or apt's first error.
apt_failure() {
  local log=$1 files unreachable
  files=$(sed -n 's|.*Failed to fetch .*/\([^/ ]*\)  *404 .*|\1|p' "$log" | sort -u | tr '\n' ' ')
  unreachable=$(grep -m1 -oiE "Temporary failure resolving '[^']*'|Could not resolve '[^']*'|\
Could not connect to [^ ]*|Connection failed|Connection timed out|Network is unreachable|\
No route to host|Unable to connect[^.]*" "$log" || true)
  if [ -n "$files" ]; then
    echo "not served: Debian's mirror answers 404 Not Found for ${files% }"
  elif [ -n "$unreachable" ]; then
    echo "no network: Debian's mirror cannot be reached ($unreachable)"
  else
    local error
    error=$(grep -m1 '^E: ' "$log" | sed 's/^E: //')
    echo "apt failed: ${error:-see $log}"
  fi
}

# Reads Debian's source index, once a run and only when something is to be fetched. Returns 1
# with the reason in $fetch_failure when it cannot be read.
index_read=0
read_index() {
  [ "$index_read" = 1 ] && return 0
  say "reading Debian's source index"
  local log=$cache/logs/apt-update.log
  # apt-get update ends with status 0 when the network is down; its log says why.
  if ! apt-get "${apt_options[@]}" update -qq >"$log" 2>&1 ||
     grep -qE '^(E|W): (Failed to fetch|Some index files failed)' "$log"; then
    fetch_failure=$(apt_failure "$log")
    return 1
  fi
  index_read=1
}

# `sum name` of each file that the lock pins for PACKAGE and its fetched directory lacks or has
# other bytes of. A file that differs from the lock is removed.
missing_files() {
  local package=$1 dir=$2 sum name
  while read -r sum name; do
    [ -n "$name" ] || continue
    if [ -f "$dir/files/$name" ] &&
       ! echo "$sum  $dir/files/$name" | sha256sum -c --quiet - >/dev/null 2>&1; then
      say "$package: $name differs from its SHA-256 in windows/deps.lock; fetching it again"
      rm -f "$dir/files/$name"
    fi
    [ -f "$dir/files/$name" ] || echo "$sum $name"
  done <<<"${locked_files[$package]}"
}

# Fetches the pinned files of PACKAGE into DIR/files. Returns 1 with the reason in
# $fetch_failure when some of them cannot be had.
fetch_files() {
  local package=$1 dir=$2 version=${locked_version[$1]}
  read_index || return 1
  if ! (cd "$dir/files" && apt-get "${apt_options[@]}" source -qq --download-only \
          "$package=$version") >"$dir/fetch.log" 2>&1 &&
     grep -qE "Can not find version|Unable to find a source package" "$dir/fetch.log"; then
    fetch_failure="Debian's source index no longer lists $package $version;"
    fetch_failure+=" bash windows/deps.sh --update-lock pins what it lists"
    return 1
  fi
  [ -z "$(missing_files "$package" "$dir")" ] && return 0
  fetch_failure=$(apt_failure "$dir/fetch.log")
  return 1
}

# Whether what was not served for PACKAGE may be asked for again: a day after the last try.
may_retry() {
  local tried=$1/tried when
  [ "${QRPICTURE_WINDOWS_REFRESH:-0}" != 1 ] && [ -f "$tried" ] || return 0
  read -r when _ <"$tried"
  [ $(($(date +%s) - when)) -ge "$retry_after_s" ]
}

next_try() { date -d "@$(($(cut -d' ' -f1 "$1/tried") + retry_after_s))" '+%Y-%m-%d %H:%M'; }

# Unpacks the pinned sources of PACKAGE into $cache/src, fetching what the cache lacks, and sets
# $tree to the unpacked tree and $patches to "debian", or "none:FILE" for a package built without
# Debian's patches because FILE, its packaging, cannot be had. What is needed is asked for
# whenever it is missing; what can be done without (an optional package, the packaging of an
# unpatched-ok one) at most once a day. Returns 1 with the reason in $unavailable when an
# optional package's sources cannot be had.
source_tree() {
  local package=$1 version=${locked_version[$1]}
  local dir=$cache/src/${package}_$version missing needed
  tree=$dir/tree patches= unavailable=
  missing=$(missing_files "$package" "$dir")
  needed=$(grep -v '\.debian\.tar\.' <<<"$missing" || true)
  if [ -n "$missing" ] && { { [ -n "$needed" ] && ! has_flag "$package" optional; } ||
                            may_retry "$dir"; }; then
    mkdir -p "$dir/files"
    if fetch_files "$package" "$dir"; then
      rm -f "$dir/tried"
    else
      echo "$(date +%s) $fetch_failure" >"$dir/tried"
    fi
    missing=$(missing_files "$package" "$dir")
    needed=$(grep -v '\.debian\.tar\.' <<<"$missing" || true)
  fi
  if [ -n "$needed" ]; then
    has_flag "$package" optional ||
      die "cannot get the sources of $package $version: $(tried "$dir")"
    unavailable="$(tried "$dir"); next try after $(next_try "$dir")"
    return 1
  fi

  local wanted=debian
  if [ -n "$missing" ]; then
    has_flag "$package" unpatched-ok ||
      die "$package $version: Debian's patches cannot be had ($(tried "$dir")), and" \
          "windows/deps.lock does not accept $package unpatched"
    wanted="none:${missing#* }"
  fi
  if [ "$(cat "$dir/unpacked" 2>/dev/null)" != "$wanted" ]; then
    rm -rf "$dir/tree" "$dir/upstream" "$dir/unpacked"
    if [ "$wanted" = debian ]; then
      dpkg-source -x "$dir/files/${package}_${version#*:}.dsc" "$dir/tree" \
        >"$dir/unpack.log" 2>&1 || die "$package $version: dpkg-source -x failed; see $dir/unpack.log"
    else
      local orig=() file
      for file in "$dir"/files/*.orig.tar.*; do
        [[ $file == *.asc ]] || orig+=("$file")
      done
      [ ${#orig[@]} -eq 1 ] ||
        die "$package $version: expected one upstream tarball, found ${#orig[@]}"
      mkdir -p "$dir/upstream" && tar -xf "${orig[0]}" -C "$dir/upstream" ||
        die "$package $version: cannot unpack ${orig[0]}"
      local top=("$dir"/upstream/*)
      [ ${#top[@]} -eq 1 ] && [ -d "${top[0]}" ] ||
        die "$package $version: unexpected tarball layout"
      mv "${top[0]}" "$dir/tree" && rmdir "$dir/upstream" || die "$package $version: cannot unpack"
    fi
    echo "$wanted" >"$dir/unpacked"
  fi
  patches=$wanted
}

# Why the last try to fetch into DIR failed.
tried() { cut -d' ' -f2- "$1/tried" 2>/dev/null || echo "not tried yet"; }

# The patches that PACKAGE's sources in the cache are unpacked with, as source_tree sets them,
# without fetching anything.
unpacked_state() {
  cat "$cache/src/${1}_${locked_version[$1]}/unpacked" 2>/dev/null || echo unknown
}

# How a library was built, for the summary: PACKAGE and the patches of its stamp.
described() {
  local package=$1 patches=$2 dir=$cache/src/${1}_${locked_version[$1]}
  if [ "$patches" = debian ]; then
    echo "$package ${locked_version[$package]}, as Debian ships it"
  else
    echo "$package ${locked_version[$package]}, WITHOUT Debian's patches:" \
         "${patches#none:} cannot be had ($(tried "$dir")); windows/deps.lock accepts that"
  fi
}

# ---- --update-lock: the versions and checksums of today's index ----

if [ "$update_lock" = 1 ]; then
  read_index || die "cannot read Debian's source index: $fetch_failure"
  updated=$(mktemp)
  while IFS= read -r line; do
    read -r kind name _ rest <<<"$line"
    case "$kind" in
      file) continue ;;
      package)
        best=
        for version in $(apt-cache "${apt_options[@]}" showsrc --only-source "$name" 2>/dev/null |
                         sed -n 's/^Version: //p'); do
          if [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; then best=$version; fi
        done
        [ -n "$best" ] || die "Debian's source index has no package $name"
        echo "package $name $best${rest:+ $rest}"
        apt-cache "${apt_options[@]}" showsrc --only-source "$name" |
          awk -v version="$best" 'BEGIN { RS = ""; FS = "\n" }
            {
              found = 0
              for (i = 1; i <= NF; i++) if ($i == "Version: " version) found = 1
              if (!found) next
              for (i = 1; i <= NF; i++) {
                if ($i == "Checksums-Sha256:") { inside = 1; continue }
                if (inside && $i ~ /^ /) { split($i, f, " "); print "file", f[3], f[1] }
                else inside = 0
              }
              exit
            }' ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$lock_file" >"$updated"
  mv "$updated" "$lock_file"
  say "wrote $lock_file; git diff shows what changed"
  exit 0
fi

# ---- building ----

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

# The stamp key of PACKAGE's library: its pinned sources, the patches they were built with,
# RECIPE and what else it was built on.
package_key() {
  echo "$1=${locked_version[$1]} sources=$(locked_sum "$1") patches=$2 recipe=$3" \
       "${4:-compiler=$compiler}"
}

# library NAME PACKAGE RECIPE BUILD FILE...: builds PACKAGE's library with the function BUILD
# (given the source tree in $tree) unless its stamp and FILEs say it is there; $extra_key names
# what else it is built on. Sets $built_key to the stamp's key. An optional package that cannot
# be had is left out: returns 1 and says why.
summary=()
library() {
  local name=$1 package=$2 recipe=$3 build=$4
  shift 4
  local version=${locked_version[$package]}
  built_key=$(package_key "$package" "$(unpacked_state "$package")" "$recipe" "${extra_key:-}")
  if up_to_date "$name" "$built_key" "$@"; then
    say "$package $version: up to date"
  elif ! source_tree "$package"; then
    say "$package $version: not built: $unavailable"
    summary+=("$package $version: NOT BUILT: $unavailable")
    return 1
  else
    built_key=$(package_key "$package" "$patches" "$recipe" "${extra_key:-}")
    if ! up_to_date "$name" "$built_key" "$@"; then
      say "$package $version: building"
      log=$cache/logs/$name.log
      : >"$log"
      rm -rf "$cache/build/$name" && mkdir -p "$cache/build/$name" && cd "$cache/build/$name" ||
        die "cannot make $cache/build/$name"
      "$build"
      echo "$built_key" >"$cache/stamps/$name"
    fi
  fi
  local patches_built=${built_key#* patches=}
  patches_built=${patches_built%% recipe=*}
  [ "$patches_built" = debian ] || has_flag "$package" unpatched-ok ||
    die "$package $version was built without Debian's patches, and windows/deps.lock does" \
        "not accept $package unpatched"
  keep_copyright "$package"
  summary+=("$(described "$package" "$patches_built")")
}

# The copyright file of an installed Debian binary package built from PACKAGE at the pinned
# version, which Debian copies from the source package's debian/copyright; nothing if none is
# installed.
installed_copyright() {
  local binary
  binary=$(dpkg-query -W -f='${Package} ${source:Package} ${source:Version} ${db:Status-Abbrev}\n' \
             2>/dev/null | awk -v package="$1" -v version="${locked_version[$1]}" \
             '$2 == package && $3 == version && $4 == "ii" { print $1; exit }')
  [ -n "$binary" ] && [ -f "/usr/share/doc/$binary/copyright" ] &&
    echo "/usr/share/doc/$binary/copyright"
  return 0
}

# Keeps the copyright file of PACKAGE's sources as prefix/share/copyright/PACKAGE, for the
# licences that the program ships with: debian/copyright of the unpacked sources, or, where the
# packaging could not be had, that of an installed binary package of the same source version.
keep_copyright() {
  local package=$1 version=${locked_version[$1]} copyright
  local kept=$prefix/share/copyright/$package
  # A library found up to date may have had its unpacked sources removed since.
  [ "$(unpacked_state "$package")" != unknown ] || source_tree "$package" ||
    die "cannot get the sources of $package $version for its copyright file: $unavailable"
  if [ "$(unpacked_state "$package")" = debian ]; then
    copyright=$cache/src/${package}_$version/tree/debian/copyright
  else
    copyright=$(installed_copyright "$package")
  fi
  [ -n "$copyright" ] && [ -f "$copyright" ] ||
    die "$package $version: no copyright file: its Debian packaging cannot be had, and no" \
        "binary package of that version is installed to take it from"
  cmp -s "$copyright" "$kept" || install -D -m 644 "$copyright" "$kept"
}

cross_env=(CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib
           RC=$triple-windres STRIP=$triple-strip)

# compile_all LOG COMPILER FLAGS... -- SOURCE...: compiles each SOURCE in parallel into
# ./NAME.o (the sources' names must differ) and sets $objects.
compile_all() {
  local log=$1 flags=() pids=() sources=() i status source
  shift
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  objects=()
  for source in "$@"; do
    sources+=("$source")
    objects+=("$(basename "${source%.*}").o")
    "${flags[@]}" -c "$source" -o "${objects[-1]}" >"${objects[-1]}.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    cat "${objects[$i]}.log" >>"$log"
    [ "$status" = 0 ] || die "compiling ${sources[$i]} failed; see $log"
  done
}

# Bump a recipe number whenever that library's build steps below change.
tcl_recipe=1 tk_recipe=1 qrcodegen_recipe=1 zbar_recipe=1 zxing_recipe=1 webp_recipe=1
imagequant_recipe=1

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

build_tcl() {
  run Tcl "$log" env "${cross_env[@]}" "$tree/win/configure" --host=$triple \
    --build=x86_64-pc-linux-gnu --prefix="$prefix" --enable-64bit --enable-threads --enable-shared
  # A shared Tcl links the zlib1.dll that ships prebuilt in compat/zlib/win64. Compile zlib's
  # sources into tcl86.dll instead: one DLL less, and nothing in it that was not built here.
  sed -i -e "s|^\(LIBS\t*= .*\) \$(shell \$(CYGPATH) '\${ZLIB_DIR_NATIVE}/win64/libz.dll.a')\$|\1|" \
         -e 's|^TCL_OBJS = \${GENERIC_OBJS} \${WIN_OBJS} |&${ZLIB_OBJS} |' Makefile
  grep -q '^TCL_OBJS = .*ZLIB_OBJS' Makefile && ! grep -q '^LIBS.*libz\.dll\.a' Makefile ||
    die "Tcl's win/Makefile no longer has the zlib lines this script rewrites"
  # The Makefile runs tclsh for its generated files and installation; a Windows one cannot run.
  local tcl_make=(ZLIB_DLL_FILE= TCL_EXE=tclsh8.6)
  run Tcl "$log" make -j"$jobs" "${tcl_make[@]}"
  run Tcl "$log" make "${tcl_make[@]}" install-binaries install-libraries
  $triple-strip --strip-unneeded "$prefix/bin/tcl86.dll"
  cat >"$prefix/lib/pkgconfig/tcl.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Tool Command Language
Description: Tcl ${locked_version[tcl8.6]} for Windows, linked through tcl86.dll
Version: $(v=${locked_version[tcl8.6]}; echo "${v%%[+-]*}")
Libs: -L\${libdir} -ltcl86
Cflags: -I\${includedir}
EOF
}
library tcl tcl8.6 $tcl_recipe build_tcl \
  bin/tcl86.dll lib/libtcl86.dll.a lib/tcl8.6/init.tcl include/tcl.h lib/pkgconfig/tcl.pc
tcl_key=$built_key

# ---- Tk ----

build_tk() {
  local tk_tree=$tree
  # Tk compiles against Tcl's private headers, from the source tree named in tclConfig.sh.
  source_tree tcl8.6 || die "cannot get the sources of tcl8.6: $unavailable"
  run Tk "$log" env "${cross_env[@]}" "$tk_tree/win/configure" --host=$triple \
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
Description: Tk ${locked_version[tk8.6]} for Windows, linked through tk86.dll
Version: $(v=${locked_version[tk8.6]}; echo "${v%%[+-]*}")
Requires: tcl >= 8.6
Libs: -L\${libdir} -ltk86
Cflags: -I\${includedir}
EOF
}
extra_key="on $tcl_key" library tk tk8.6 $tk_recipe build_tk \
  bin/tk86.dll lib/libtk86.dll.a lib/tk8.6/tk.tcl include/tk.h lib/pkgconfig/tk.pc

# ---- qrcodegen (C++) ----

build_qrcodegen() {
  run qrcodegen "$log" $triple-g++-posix -O2 -std=c++17 -Wall -c "$tree/cpp/qrcodegen.cpp" \
    -o qrcodegen.o
  run qrcodegen "$log" $triple-ar rcs libqrcodegencpp.a qrcodegen.o
  install -D -m 644 libqrcodegencpp.a "$prefix/lib/libqrcodegencpp.a"
  install -D -m 644 "$tree/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/qrcodegen.hpp"
  # Debian's qrcodegencpp.pc points into include/qrcodegen; the second -I lets the
  # <qrcodegen/qrcodegen.hpp> spelling work as well, as it does with /usr/include on Linux.
  cat >"$prefix/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/qrcodegen

Name: qrcodegencpp
Description: QR Code generator library, C++ version (${locked_version[qr-code-generator]}, \
static, for Windows)
Version: $(v=${locked_version[qr-code-generator]}; echo "${v%%-*}")
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir} -I\${prefix}/include
EOF
}
library qrcodegen qr-code-generator $qrcodegen_recipe build_qrcodegen \
  lib/libqrcodegencpp.a include/qrcodegen/qrcodegen.hpp lib/pkgconfig/qrcodegencpp.pc

# ---- zbar (image scanner and QR Code reader only, static), with our iconv ----

# The generator reads its pictures back with zbar where zxing-cpp cannot be built. Only the
# image scanner and the QR Code decoder are compiled, straight from zbar's sources: its
# autotools build would need the autoconf tool chain and an iconv, which MinGW-w64 lacks.
# windows/iconv has the conversions that zbar's QR Code text decoder asks for.
build_zbar() {
  run iconv "$log" $triple-gcc-posix -O2 -Wall -c "$here/windows/iconv/iconv.c" -o iconv.o
  run iconv "$log" $triple-ar rcs libiconv.a iconv.o
  install -D -m 644 libiconv.a "$prefix/lib/libiconv.a"
  install -D -m 644 "$here/windows/iconv/iconv.h" "$prefix/include/iconv.h"

  # What zbar's configure would define for this build: the QR Code reader and nothing else.
  local upstream=${locked_version[zbar]#*:} major minor patch
  upstream=${upstream%%-*}
  IFS=. read -r major minor patch <<<"$upstream"
  printf '#define %s\n' 'ENABLE_QRCODE 1' 'HAVE_ERRNO_H 1' 'HAVE_INTTYPES_H 1' \
    "ZBAR_VERSION_MAJOR $major" "ZBAR_VERSION_MINOR $minor" \
    "ZBAR_VERSION_PATCH ${patch:-0}" >config.h
  local sources=() source
  for source in config error image img_scanner refcnt scanner symbol decoder decoder/qr_finder \
                qrcode/bch15_5 qrcode/binarize qrcode/isaac qrcode/qrdec qrcode/qrdectxt \
                qrcode/rs qrcode/util; do
    sources+=("$tree/zbar/$source.c")
  done
  compile_all "$log" $triple-gcc-posix -O2 -Wall -I. -I"$tree/include" -I"$tree/zbar" \
    -I"$prefix/include" -- "${sources[@]}"
  run zbar "$log" $triple-ar rcs libzbar.a "${objects[@]}"
  install -D -m 644 libzbar.a "$prefix/lib/libzbar.a"
  install -D -m 644 "$tree/include/zbar.h" "$prefix/include/zbar.h"
  # In C++ zbar.h includes its C++ wrappers, which are headers only.
  local header
  for header in Decoder Exception Image ImageScanner Processor Scanner Symbol Video Window; do
    install -D -m 644 "$tree/include/zbar/$header.h" "$prefix/include/zbar/$header.h"
  done
  cat >"$prefix/lib/pkgconfig/zbar.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zbar
Description: zbar's image scanner and QR Code reader (${locked_version[zbar]}, static, for Windows)
Version: $upstream
Libs: -L\${libdir} -lzbar -liconv
Cflags: -I\${includedir}
EOF
}
iconv_sum=$(cat "$here"/windows/iconv/iconv.{h,c} | sha256sum | cut -c1-16)
extra_key="iconv=$iconv_sum compiler=$compiler" library zbar zbar $zbar_recipe build_zbar \
  lib/libzbar.a lib/libiconv.a include/zbar.h include/iconv.h lib/pkgconfig/zbar.pc

# ---- libwebp with libwebpdemux and libwebpmux (static, no tools) ----

# WIC has no WebP encoder, and Wine no WebP decoder: the picture layer reads and writes WebP
# through libwebp itself. (Its 1.2 releases compile sharpyuv into libwebp.)
build_webp() {
  local no_tools=() tool
  for tool in ANIM_UTILS CWEBP DWEBP GIF2WEBP IMG2WEBP VWEBP WEBPINFO WEBPMUX EXTRAS; do
    no_tools+=(-DWEBP_BUILD_$tool=OFF)
  done
  run libwebp "$log" cmake -S "$tree" -B . \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DQRPICTURE_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DWEBP_BUILD_LIBWEBPMUX=ON "${no_tools[@]}"
  run libwebp "$log" cmake --build . -j "$jobs"
  run libwebp "$log" cmake --install .
}
library webp libwebp $webp_recipe build_webp \
  lib/libwebp.a lib/libwebpdemux.a lib/libwebpmux.a include/webp/encode.h include/webp/demux.h \
  include/webp/mux.h lib/pkgconfig/libwebpmux.pc

# ---- libimagequant (static) ----

# GIF palettes, as on Linux. Compiled straight from its sources as Debian builds it for amd64
# (with SSE), but without OpenMP, which would bring a DLL of its own.
build_imagequant() {
  local sources=() source
  for source in pam mediancut blur mempool kmeans nearest libimagequant; do
    sources+=("$tree/$source.c")
  done
  compile_all "$log" $triple-gcc-posix -O3 -std=c99 -DNDEBUG -DUSE_SSE=1 -Wall \
    -- "${sources[@]}"
  run libimagequant "$log" $triple-ar rcs libimagequant.a "${objects[@]}"
  install -D -m 644 libimagequant.a "$prefix/lib/libimagequant.a"
  install -D -m 644 "$tree/libimagequant.h" "$prefix/include/libimagequant.h"
  cat >"$prefix/lib/pkgconfig/imagequant.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: imagequant
Description: libimagequant (${locked_version[libimagequant]}, static, for Windows)
Version: $(cat "$tree/version.txt")
Libs: -L\${libdir} -limagequant
Cflags: -I\${includedir}
EOF
}
library imagequant libimagequant $imagequant_recipe build_imagequant \
  lib/libimagequant.a include/libimagequant.h lib/pkgconfig/imagequant.pc

# ---- zxing-cpp (reader only, static) ----

build_zxing() {
  run zxing-cpp "$log" cmake -S "$tree" -B . \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DQRPICTURE_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_READERS=ON -DBUILD_WRITERS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_BLACKBOX_TESTS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_PYTHON_MODULE=OFF
  run zxing-cpp "$log" cmake --build . -j "$jobs"
  run zxing-cpp "$log" cmake --install .
}
library zxing zxing-cpp $zxing_recipe build_zxing \
  lib/libZXing.a include/ZXing/ReadBarcode.h lib/pkgconfig/zxing.pc || true

# ---- what was built, from what ----

{
  echo "built from Debian's sources as windows/deps.lock pins them, into $prefix:"
  printf '  %s\n' "${summary[@]}"
} >"$cache/summary"
sed 's/^/deps.sh: /' "$cache/summary" >&2
