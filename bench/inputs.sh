# The benchmarks' inputs, made with the vips command in the current folder: sourced by
# formats_benchmark.sh and speed_benchmark.sh.

# A photo-like W x H colour field (multiples of 16): soft blobs of light and colour a few
# hundred pixels across, plus camera grain of GRAIN/255 when GRAIN is not 0. The noise is
# seeded by the size, so that every run, and every build measured, gets the same picture: how
# many passes a long text takes depends on the picture, and libvips seeds at random otherwise.
colour_field() {
  local w=$1 h=$2 grain=$3 out=$4 band
  local seed=$((w * 7919 + h))
  vips gaussnoise light.v $((w / 16)) $((h / 16)) --mean 0 --sigma 700 --seed "$seed"
  for band in 0 1 2; do
    vips gaussnoise "hue$band.v" $((w / 16)) $((h / 16)) --mean $((100 + 15 * band)) --sigma 250 \
      --seed $((seed + 1 + band))
    vips add light.v "hue$band.v" "sum$band.v"
    # A whole Gaussian: the default one is cut short and leaves a ripple on every pixel.
    vips gaussblur "sum$band.v" "soft$band.v" 6 --precision float --min-ampl 0.001
    vips resize "soft$band.v" "band$band.v" 16
  done
  vips bandjoin "band0.v band1.v band2.v" rgb.v
  if [ "$grain" -gt 0 ]; then
    vips gaussnoise grain.v "$w" "$h" --mean 0 --sigma "$grain" --seed $((seed + 4))
    vips add rgb.v grain.v grainy.v
    mv grainy.v rgb.v
  fi
  vips cast rgb.v "$out" uchar
  rm -f light.v hue?.v sum?.v soft?.v band?.v grain.v rgb.v
}

# A camera-like JPEG of W x H at quality 90.
photo() {
  colour_field "$1" "$2" 6 photo.v
  vips jpegsave photo.v "$3" --Q 90
  rm photo.v
}

# FRAMES frames of 480 x 480 panning across a colour field, 40 ms each. libvips holds an
# animation as its frames joined top to bottom with page-height and delay set; the vips command
# sets no metadata, so they go into the strip's extension block.
animation() {
  local frames=$1 out=$2 delays
  colour_field $((480 + 16 * ((5 * frames + 15) / 16))) $((480 + 16 * ((3 * frames + 15) / 16))) 0 field.v
  seq 0 $((frames - 1)) | xargs -P 8 -I{} sh -c \
    'vips crop field.v "frame$(printf %03d {}).png[compression=0]" $((5 * {})) $((3 * {})) 480 480'
  # Frames from PNG: this libvips crashes joining .v files top to bottom.
  vips arrayjoin "$(printf '%s ' frame*.png)" strip.v --across 1
  delays=$(printf '40 %.0s' $(seq "$frames"))
  # vipsedit reads the block by the size of its standard input: a file, not a pipe.
  cat >meta.xml <<EOF
<?xml version="1.0"?>
<root xmlns="http://www.vips.ecs.soton.ac.uk/vips/$(vips --version | cut -d- -f2)">
  <header>
  </header>
  <meta>
    <field type="gint" name="page-height">480</field>
    <field type="VipsArrayInt" name="delay">${delays% }</field>
    <field type="gint" name="loop">0</field>
  </meta>
</root>
EOF
  vipsedit --setext strip.v <meta.xml
  vips gifsave strip.v "$out" --effort 1
  rm -f field.v frame*.png strip.v meta.xml
  if [ "$(vipsheader -f n-pages "$out")" != "$frames" ]; then
    echo "${0##*/}: $out came out with $(vipsheader -f n-pages "$out") frame(s)" >&2
    exit 1
  fi
}
