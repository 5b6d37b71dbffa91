#!/bin/bash
# Installs a build into a fresh prefix and checks what lands there, then builds the consumer
# program against it (build_consumer.sh).
#
#   install_test.sh project BUILD_DIR VERSION WORK   the whole project, as cmake --install puts
#                                                    it: program, man page, library
#   install_test.sh generator SOURCE_DIR VERSION WORK   the generator configured, built and
#                                                    installed as a project of its own
#                                                    (cmake -S generator)
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 project|generator DIR VERSION WORK" >&2; exit 2; }
mode=$1 dir=$(cd "$2" && pwd) version=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/prefix

fail() { echo "install_test.sh: $*" >&2; exit 1; }

case $mode in
  project) build=$dir ;;
  generator)
    build=$work/build
    cmake -S "$dir/generator" -B "$build" >"$work/configure.log" 2>&1 ||
      fail "cmake -S generator does not configure; see $work/configure.log"
    cmake --build "$build" -j 4 >"$work/build.log" 2>&1 ||
      fail "cmake -S generator does not build; see $work/build.log" ;;
  *) fail "unknown mode $mode" ;;
esac
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install fails; see $work/install.log"

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
major=${version%%.*}
expected=(
  "$libdir/libqrpic.so.$version" "$libdir/libqrpic.so.$major" "$libdir/libqrpic.so"
  "$libdir/libqrpic.a" include/qrpic.h include/qrpic/version.h include/qrpic/export.h
  include/qrpic/error.h include/qrpic/options.h include/qrpic/picture.h include/qrpic/report.h
  "$libdir/cmake/qrpic/qrpicConfig.cmake" "$libdir/cmake/qrpic/qrpicConfigVersion.cmake"
  "$libdir/cmake/qrpic/qrpicTargets.cmake" "$libdir/pkgconfig/qrpic.pc")
[ "$mode" = project ] && expected+=(bin/qrpicture share/man/man1/qrpicture.1)
for file in "${expected[@]}"; do
  [ -e "$prefix/$file" ] || fail "cmake --install puts no $file under the prefix"
done
[ "$(readlink "$prefix/$libdir/libqrpic.so")" = "libqrpic.so.$major" ] &&
  [ "$(readlink "$prefix/$libdir/libqrpic.so.$major")" = "libqrpic.so.$version" ] ||
  fail "the library's links are not libqrpic.so -> .so.$major -> .so.$version"
soname=$(readelf -d "$prefix/$libdir/libqrpic.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libqrpic.so.$major" ] || fail "the SONAME is '$soname', not libqrpic.so.$major"
grep -q "^prefix=$prefix\$" "$prefix/$libdir/pkgconfig/qrpic.pc" ||
  fail "qrpic.pc does not name the prefix it is installed under"
grep -q "#define QRPIC_VERSION \"$version\"" "$prefix/include/qrpic/version.h" ||
  fail "include/qrpic/version.h does not say $version"

if [ "$mode" = project ]; then
  # The installed program runs from the prefix, with the library beside it.
  said=$("$prefix/bin/qrpicture" --version) || fail "the installed qrpicture does not start"
  [ "$said" = "qrpicture $version" ] || fail "qrpicture --version says '$said'"
  # It loads the library once it needs it, as --version does: where the loader found it.
  loaded=$(LD_DEBUG=files "$prefix/bin/qrpicture" --version 2>&1 >/dev/null |
             sed -n 's|.*calling init: \(/.*/libqrpic\.so\.0\)$|\1|p' | head -n 1)
  [ "$(realpath "$loaded")" = "$(realpath "$prefix/$libdir/libqrpic.so.$major")" ] ||
    fail "the installed qrpicture loads libqrpic from '$loaded'"
  # The man page renders without a complaint and holds every option of --help.
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/qrpicture.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
  page=$(MANWIDTH=200 man -l "$prefix/share/man/man1/qrpicture.1" 2>/dev/null | col -b)
  for option in $("$prefix/bin/qrpicture" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' |
                  grep -oE -- '--[a-z-]+'); do
    grep -qe "$option" <<<"$page" || fail "the man page does not list $option"
  done
fi

bash "$here/build_consumer.sh" "$prefix" "$work/consumer"
echo "install_test.sh: $mode installs and the consumer builds against it"
