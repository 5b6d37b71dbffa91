#!/bin/bash
# Builds the picture-loading fuzzer with clang and its sanitizers, makes the seed pictures and
# fuzzes for a bounded time. Any crash, leak, undefined behaviour or input slower than the
# timeout fails the run; libFuzzer leaves the input that did it in the build directory.
#
#   run.sh BUILD_DIR [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=${2:-20}

compiler=$(command -v clang++-14 || command -v clang++) ||
    { echo "run.sh: the fuzzer needs clang++ (Debian: clang-14, libclang-rt-14-dev)" >&2; exit 1; }
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$build.build.log" 2>&1 ||
    { cat "$build.build.log" >&2; exit 1; }

seeds=$build/seeds
corpus=$build/corpus
rm -rf "$seeds" "$corpus"
mkdir -p "$seeds" "$corpus"
# The seed maker is not under test; the HEIC encoder it uses keeps memory until exit.
ASAN_OPTIONS=detect_leaks=0 "$build/make_seeds" "$seeds"

# libvips and GLib keep type registrations and caches for the whole process; they are not leaks.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
export TMPDIR=$build
cd "$build"
"$build/picture_fuzzer" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 \
    -artifact_prefix="$build/" -print_final_stats=1 "$corpus" "$seeds"
