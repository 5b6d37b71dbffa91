#!/usr/bin/env bash
# Builds the Debian packages qrpicture, libqrpic0 and libqrpic-dev into OUT (build-debian/ by
# default) with dpkg-buildpackage -us -uc -b, after installing what the build needs (with sudo
# unless run as root).
#   bash scripts/build-debian.sh [OUT]
# dpkg-buildpackage writes into the parent of the tree it builds, so it builds a copy of the
# tree's files, those git tracks or would (not build/ and the like), in a temporary folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "build-debian.sh: $*" >&2; exit 1; }

[ $# -le 1 ] || { echo "usage: $0 [OUT]" >&2; exit 2; }
out=${1:-$here/build-debian}

bash "$here/scripts/install-deps.sh" debian

mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(cd "$here" && dpkg-parsechangelog -S Version)
upstream=${version%-*}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qrpicture-debian.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/qrpicture-$upstream
mkdir "$tree"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # A file deleted but not yet committed is still listed; tar would stop at it.
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do
       [ -e "$file" ] && printf '%s\0' "$file"
     done | tar -c --null -T - -f -) | tar -x -C "$tree" ||
    die "cannot copy the tree into $tree"
else
  tar -c -C "$here" --exclude='./build*' -f - . | tar -x -C "$tree" ||
    die "cannot copy the tree into $tree"
fi

# Build dependencies are checked again by dpkg-buildpackage; its output goes to a log, which is
# shown where it fails.
log=$out/build.log
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)" ;;
esac
echo "build-debian.sh: building qrpicture $version (log: $log)" >&2
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b) >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  die "dpkg-buildpackage failed; see $log"
fi

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
changes=$scratch/qrpicture_${version}_$arch.changes
[ -f "$changes" ] || die "dpkg-buildpackage made no $changes"
# What the .changes names, and it: nothing else that the build left beside the tree.
files=("$changes")
while read -r _ _ _ _ file; do
  files+=("$scratch/$file")
done < <(sed -n '/^Files:/,/^[^ ]/{/^ /p}' "$changes")
# The packages of an earlier build go, and nothing else of OUT.
rm -f "$out"/qrpicture_*.changes "$out"/qrpicture_*.buildinfo \
      "$out"/{qrpicture,qrpicture-dbgsym,libqrpic0,libqrpic0-dbgsym,libqrpic-dev}_*.deb
mv "${files[@]}" "$out/"
for file in "${files[@]}"; do
  echo "$out/${file##*/}"
done
