#!/usr/bin/env bash
# Wall time and peak resident memory of whole generations from a 24-megapixel JPEG, each run a
# process of its own. Usage: bench/generation_memory.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 6000 x 4000 smooth colour fields with grain, saved as a camera would.
vips gaussnoise "$work/n.v" 375 250 --mean 128 --sigma 60
vips bandjoin "$work/n.v $work/n.v $work/n.v" "$work/c.v"
vips resize "$work/c.v" "$work/big.v" 16
vips cast "$work/big.v" "$work/photo.jpg[Q=90]" uchar

for i in $(seq "$runs"); do
  /usr/bin/time -f "%e s wall, %M KiB peak RSS" "$build/bench/make_picture" \
    "https://example.com/menu?table=12&lang=en" "$work/photo.jpg" "$work/qrcode.png" 2>&1 >/dev/null
done
ls -l "$work/qrcode.png" | awk '{print "output " $5 " bytes"}'
