#!/bin/bash
# Builds tests/consumer/consumer.cpp against the qrpic installed under PREFIX, with CMake's
# find_package(qrpic) and with pkg-config, each against the shared and the static library, and
# runs every build; the shared builds must load the libqrpic.so.0 of PREFIX. With PREFIX=/usr it
# tests the installed Debian packages.
#
#   build_consumer.sh PREFIX OUTDIR
#
# Exit status 0 when everything builds and every run passes its checks; otherwise a line on
# stderr says what failed.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 PREFIX OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)

fail() { echo "build_consumer.sh: $*" >&2; exit 1; }

pc=$(find "$prefix/lib" "$prefix/lib64" "$prefix/share" -maxdepth 3 -name qrpic.pc \
       -path '*/pkgconfig/*' 2>/dev/null | head -n 1 || true)
[ -n "$pc" ] || fail "no pkgconfig/qrpic.pc under $prefix"
export PKG_CONFIG_PATH=$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
libdir=$(pkg-config --variable=libdir qrpic)
[ -e "$libdir/libqrpic.so.0" ] || fail "qrpic.pc names $libdir, which holds no libqrpic.so.0"

# run NAME BINARY: runs the consumer, which writes its pictures into a folder of its own.
run() {
  local name=$1 binary=$2
  mkdir -p "$out/$name.out"
  "$binary" "$out/$name.out" || fail "the $name build fails its checks"
}

# Loads the shared library from PREFIX, not another one.
loads_prefix() {
  local binary=$1 loaded
  loaded=$(ldd "$binary" | awk '$1 == "libqrpic.so.0" { print $3 }')
  [ "$(realpath "$loaded")" = "$(realpath "$libdir/libqrpic.so.0")" ] ||
    fail "$binary loads libqrpic.so.0 from '$loaded', not from $libdir"
}

# With CMake.
cmake -S "$here" -B "$out/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >"$out/cmake.log" 2>&1 || fail "find_package(qrpic) does not configure; see $out/cmake.log"
cmake --build "$out/cmake" >>"$out/cmake.log" 2>&1 ||
  fail "the consumer does not build with CMake; see $out/cmake.log"
loads_prefix "$out/cmake/consumer"
run cmake-shared "$out/cmake/consumer"
run cmake-static "$out/cmake/consumer_static"
if ldd "$out/cmake/consumer_static" | grep -q libqrpic; then
  fail "consumer_static loads libqrpic.so"
fi

# With pkg-config: the shared library by -lqrpic, the static one by its archive and the
# private dependencies that --static adds.
read -r -a cflags <<<"$(pkg-config --cflags qrpic)"
read -r -a libs <<<"$(pkg-config --libs qrpic)"
read -r -a static_libs <<<"$(pkg-config --static --libs qrpic | sed 's/\(^\| \)-lqrpic\( \|$\)/ /')"
c++ -std=c++17 -O1 "${cflags[@]}" "$here/consumer.cpp" -o "$out/pkg-config-consumer" \
  "${libs[@]}" -Wl,-rpath,"$libdir" 2>"$out/pkg-config.log" ||
  fail "the consumer does not build with pkg-config; see $out/pkg-config.log"
loads_prefix "$out/pkg-config-consumer"
run pkg-config-shared "$out/pkg-config-consumer"
c++ -std=c++17 -O1 "${cflags[@]}" "$here/consumer.cpp" -o "$out/pkg-config-consumer-static" \
  "$libdir/libqrpic.a" "${static_libs[@]}" 2>>"$out/pkg-config.log" ||
  fail "the consumer does not build with pkg-config --static; see $out/pkg-config.log"
run pkg-config-static "$out/pkg-config-consumer-static"
echo "build_consumer.sh: the consumer builds and runs against $prefix with CMake and pkg-config"
