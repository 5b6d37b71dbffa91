#!/usr/bin/env bash
# Wall time and peak resident memory of whole generations from the costliest inputs that the
# generator takes, one of each kind, and from the hostile files of the bad-input test: each run
# a process of its own (build/bench/make_picture), every input made here at run time with the
# vips command and tests/tools/hostile_picture, never committed. The README's budget table is
# its output.
# Usage: bench/budget_benchmark.sh [BUILD_DIR] [RUNS]   (needs libvips-tools and time)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
make_picture=$build/bench/make_picture
hostile=$build/tests/tools/hostile_picture
dump=$build/tests/tools/picture_io_dump
text="https://example.com/menu?table=12&lang=en"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A photo-like W x H colour field: soft blobs of colour a few hundred pixels across with camera
# grain (in blocks of 2 pixels), in the format of OUT's extension (with its save options).
photo() {
  local w=$1 h=$2 out=$3 band
  for band in 0 1 2; do
    vips gaussnoise "hue$band.v" $((w / 64)) $((h / 64)) --mean $((110 + 10 * band)) --sigma 60
    vips cast "hue$band.v" "small$band.v" uchar
    vips resize "small$band.v" "band$band.v" 64 --kernel linear
  done
  vips bandjoin "band0.v band1.v band2.v" rgb.v
  vips gaussnoise grain.v $((w / 2)) $((h / 2)) --mean 128 --sigma 6
  vips cast grain.v grain8.v uchar
  vips resize grain8.v grain2.v 2 --kernel nearest
  vips add rgb.v grain2.v sum.v
  vips linear sum.v "$out" 1 " -128" --uchar
  rm -f hue?.v small?.v band?.v rgb.v grain.v grain8.v grain2.v sum.v
}

echo "making the inputs in $work" >&2
photo 6000 4000 photo24.jpg[Q=90]
photo 16384 16384 limit.jpg[Q=90]
photo 16384 16384 limit.png[compression=1]
photo 16384 16384 limit.tif[compression=deflate,tile]
# libwebp's lossy encoder fails on much more: its first partition overflows.
photo 10000 10000 large.webp[Q=80,effort=0]
photo 13000 13000 budget.avif[compression=av1,effort=0]
# BMP through the generator's own encoder: libvips has no BMP saver.
photo 10000 10000 large.ppm && "$dump" --encode bmp large.ppm large.bmp && rm large.ppm
vips black strip.v 268 1000000 && vips pngsave strip.v strip.png --bitdepth 1 && rm strip.v
"$hostile" gif 1290 1290 300 anim-budget.gif
"$hostile" webp 1290 300 anim-budget.webp
"$hostile" gif 16000 16000 1 still-16000.gif
"$hostile" webp 16000 300 dots-16000.webp
"$hostile" gif 16000 16000 300 frames-16000.gif
"$hostile" gif 4000 4000 300 frames-4000.gif
"$hostile" gif 16000 16000 2 two-16000.gif
"$hostile" grid avif 128 128 128 16383 16383 shared-tiles.avif
"$hostile" grid avif 512 32 32 16383 16383 grid-268mp.avif
"$hostile" grid avif 512 32 32 16384 16384 grid-16384.avif
# Runs COMMAND... once as a process; appends "WALL_MS PEAK_KIB" to the file FILE.
measure() {
  local file=$1 start end
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -o rss -f %M "$@" >/dev/null 2>err || true
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", (e - s) * 1000 }') $(tail -n 1 rss)" \
    >>"$file"
}
median() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { cut -d' ' -f"$2" "$1" | sort -n | tail -n 1; }

printf '| %s | %s | %s | %s | %s |\n' input output seconds "peak MB" result
printf '|---|---|---|---|---|\n'
row() {
  local name=$1 input=$2 output=$3 result
  [ -s "$input" ] || return 0
  rm -f times.txt "$output"
  for _ in $(seq "$runs"); do measure times.txt "$make_picture" "$text" "$input" "$output"; done
  if [ -s "$output" ]; then
    result="$(vipsheader -f width "$output") px, $(vipsheader -f n-pages "$output" 2>/dev/null ||
      echo 1) frame(s)"
  else
    result=$(tail -n 1 err | sed "s|^make_picture: ||; s|$work/||g")
  fi
  printf '| %s | `%s` | %.2f | %.0f | %s |\n' "$name" "${output##*.}" \
    "$(awk -v ms="$(median times.txt 1)" 'BEGIN { print ms / 1000 }')" \
    "$(awk -v k="$(largest times.txt 2)" 'BEGIN { print k / 1000 }')" "$result"
}

row "JPEG photo, 6000 x 4000" photo24.jpg out.png
row "JPEG at the limit, 16384 x 16384" limit.jpg out.png
row "PNG at the limit, 16384 x 16384" limit.png out.png
row "TIFF at the limit, 16384 x 16384, tiled" limit.tif out.png
row "WebP, 10000 x 10000" large.webp out.png
row "BMP, 10000 x 10000" large.bmp out.png
row "AVIF at the memory budget, 13000 x 13000" budget.avif out.png
row "PNG strip, 268 x 1000000" strip.png out.png
row "GIF still, 16000 x 16000" still-16000.gif out.png
row "GIF at the animation budget: 300 frames of 1290 x 1290" anim-budget.gif out.gif
row "WebP at the animation budget: 300 one-pixel frames on 1290 x 1290" anim-budget.webp out.webp
row "animated WebP: 300 one-pixel frames on 16000 x 16000" dots-16000.webp out.webp
row "the same, first frame only" dots-16000.webp out.png
row "GIF: 300 frames of 16000 x 16000" frames-16000.gif out.gif
row "GIF: 300 frames of 4000 x 4000" frames-4000.gif out.gif
row "the same, first frame only" frames-4000.gif out.png
row "GIF: 2 frames of 16000 x 16000" two-16000.gif out.gif
row "AVIF: 128 x 128 tiles sharing one, 16383 x 16383" shared-tiles.avif out.png
row "AVIF grid, 16383 x 16383 of 512 x 512 tiles" grid-268mp.avif out.png
row "AVIF grid, 16384 x 16384" grid-16384.avif out.png
echo "$runs runs each; seconds: the median wall time; peak MB: the largest peak RSS" >&2
