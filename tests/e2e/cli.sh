#!/bin/bash
# End-to-end run of qrpicture's command line: the real program on real picture files made with
# vips, its saved codes read by zxing-cpp and zbar, its output, exit status and files checked.
#
#   cli.sh PROGRAM ZXING_READ HELP_TXT VERSION CASE
#
# Each case runs the program once in a fresh working directory that holds the pictures, with a
# recording stand-in for xdg-open first on PATH, and checks its exit status, its standard output
# line for line, that standard error holds one line per failure (and nothing after a success),
# the files it left, what each saved code decodes to and what xdg-open was given.
# Exit status 0: the case passed; otherwise a message on stderr says what differed.
set -u

[ $# -eq 5 ] || { echo "usage: $0 PROGRAM ZXING_READ HELP_TXT VERSION CASE" >&2; exit 2; }
version=$4 case_name=$5
for file in "$1" "$2" "$3"; do
    [ -f "$file" ] || { echo "$0: no file $file" >&2; exit 2; }
done
program=$(realpath "$1") zxing_read=$(realpath "$2") help_txt=$(realpath "$3")

for tool in vips vipsheader zbarimg timeout rsvg-convert pdftoppm; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qrpicture-cli.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
# out/ is there for --output-dir, which must exist.
mkdir -p "$work/out" "$tmp/bin" "$tmp/calls"

fail() {
    {
        echo "FAIL [$case_name]: $*"
        echo "---- arguments: $(printf '[%s] ' "${args[@]}")"
        for stream in stdout stderr; do
            echo "---- program $stream:"
            sed 's/.*/|&|/' "$tmp/$stream" 2>/dev/null
        done
        echo "---- exit status: ${rc-}"
        echo "---- working directory:"
        (cd "$work" && find . | sort)
    } >&2
    exit 1
}

# A noisy picture with the given mean red, green and blue, in the format its name asks for.
make_picture() {
    local path=$1 r g b
    read -r r g b <<<"$2"
    mkdir -p "$(dirname "$path")"
    for band in r g b; do
        vips gaussnoise "$tmp/$band.v" 320 240 --mean "${!band}" --sigma 25 || exit 2
    done
    vips bandjoin "$tmp/r.v $tmp/g.v $tmp/b.v" "$tmp/rgb.v" &&
        vips cast "$tmp/rgb.v" "$path" uchar || { echo "cannot make $path" >&2; exit 2; }
}

# The stand-in xdg-open leaves one record per call: whether its file existed, then the file.
cat >"$tmp/bin/xdg-open" <<EOF
#!/bin/bash
record=\$(mktemp "$tmp/calls/call.XXXXXX")
{ if [ -f "\${1-}" ]; then echo exists; else echo missing; fi; printf '%s\n' "\$1"; } >"\$record"
EOF
chmod +x "$tmp/bin/xdg-open"

make_picture "$work/cat.jpg" '210 50 50'
make_picture "$work/pics/leaf.png" '40 190 60'
make_picture "$work/sky.webp" '50 90 200'
# A logo of a colour found nowhere else, half transparent around a solid middle.
vips black "$tmp/zero.v" 240 120 && vips linear "$tmp/zero.v" "$tmp/m.v" 1 255 &&
    vips bandjoin "$tmp/m.v $tmp/zero.v $tmp/m.v" "$tmp/magenta.v" &&
    vips cast "$tmp/magenta.v" "$tmp/magenta8.v" uchar &&
    vips embed "$tmp/magenta8.v" "$tmp/logo_rgb.v" 0 0 240 120 &&
    vips black "$tmp/a0.v" 240 120 && vips draw_rect "$tmp/a0.v" 255 40 20 160 80 --fill &&
    vips linear "$tmp/a0.v" "$tmp/a1.v" 1 0 && vips cast "$tmp/a1.v" "$tmp/alpha.v" uchar &&
    vips bandjoin "$tmp/logo_rgb.v $tmp/alpha.v" "$work/logo.png" ||
    { echo "cannot make logo.png" >&2; exit 2; }
printf 'shopping: milk, eggs\n' >"$work/notes.txt"
printf 'from a file\n' >"$work/text.txt"

# ---------------------------------------------------------------------------------------------
# The cases
#
#   args      the program's arguments
#   input     its standard input (empty: /dev/null)
#   status    the exit status it must end with
#   saved     "FILE=TEXT" for each code it must save, relative to the working directory, in the
#             order the pictures are given; its standard output must be their paths, one a line
#             (the working directory's path in front where the name is its own), unless `said`
#             (out/ is there from the start)
#   said      "quiet": nothing on standard output; "help" or "version": that, exactly
#   failures  how many lines standard error must hold
#   mention   what they must contain, "|"-separated
#   level     the error-correction level each saved code must declare (default H)
#   side      "MIN-MAX": each saved code's side in pixels (default 1000-1400)
#   colour    red | grey: each saved code keeps the picture's red, or has no colour at all
#   opened    yes: xdg-open is given every saved code, once it exists; by default it is not run
#   holds     "R G B" colours, "|"-separated, that each saved code must show in at least 0.1 % of
#             its pixels, exactly
#   corner    "R G B": the colour of each saved code's top left pixel (its margin)
#   tall      yes: each saved code is taller than wide (a caption under it); its width is `side`
#   dpi       the resolution an .svg or .pdf code is rasterised at before it is read (150)

args=() input= status=0 saved=() said= failures=0 mention= level=H side=1000-1400 colour= opened=
holds= corner= tall= dpi=150
styled='https://example.com/styled?q=1'
plain_shapes=(--no-open --text "$styled" -o styled.png cat.jpg)
case $case_name in
    text)
        args=(--no-open --text 'https://example.com/a?b=1' -o out.png cat.jpg)
        saved=('out.png=https://example.com/a?b=1') colour=red ;;
    own_name)
        args=(--no-open --text 'named as it is' pics/leaf.png)
        saved=('qrcodeleaf.png=named as it is') ;;
    jpg_name)
        args=(--no-open --text 'a jpg' "$work/cat.jpg")
        saved=('qrcodecat.png=a jpg') ;;
    text_file)
        args=(--no-open --text-file text.txt --output=from-file.png cat.jpg)
        saved=('from-file.png=from a file') ;;
    standard_input)
        args=(--no-open --text-file - -o stdin.png cat.jpg) input=$'从标准输入 ✓\r\n'
        saved=('stdin.png=从标准输入 ✓') ;;
    batch)
        args=(--no-open --text 'three at once' --output-dir out cat.jpg pics/leaf.png sky.webp)
        saved=('out/qrcodecat.png=three at once' 'out/qrcodeleaf.png=three at once'
               'out/qrcodesky.webp=three at once') ;;
    level)
        args=(--no-open --level L --text 'low level' -o low.png cat.jpg)
        saved=('low.png=low level') level=L ;;
    level_lower_case)
        args=(--no-open --level=q --text 'quartile' -o quartile.png cat.jpg)
        saved=('quartile.png=quartile') level=Q ;;
    size)
        args=(--no-open --size 2000 --text 'large' -o large.png cat.jpg)
        saved=('large.png=large') side=2000-2400 ;;
    grey)
        args=(--no-open --grey --text 'grey' -o grey.png cat.jpg)
        saved=('grey.png=grey') colour=grey ;;
    quiet)
        args=(--quiet --no-open --text 'quiet' -o quiet.png cat.jpg)
        saved=('quiet.png=quiet') said=quiet ;;
    open)
        args=(--text 'opened' --output-dir out cat.jpg sky.webp)
        saved=('out/qrcodecat.png=opened' 'out/qrcodesky.webp=opened') opened=yes ;;
    help)
        args=(--help --bogus) said=help ;;
    version)
        args=(--text x --version) said=version ;;
    failing_picture)
        args=(--no-open --text 'the others' --output-dir out cat.jpg notes.txt pics/leaf.png)
        saved=('out/qrcodecat.png=the others' 'out/qrcodeleaf.png=the others')
        status=1 failures=1 mention='notes.txt|not a picture' ;;
    text_too_long)
        args=(--no-open --text "$(printf 'x%.0s' $(seq 3000))" -o long.png cat.jpg)
        status=1 failures=1 mention='too long' ;;
    missing_output_dir)
        args=(--no-open --text 'nowhere' --output-dir absent cat.jpg)
        status=1 failures=1 mention='absent/qrcodecat.png' ;;
    unknown_option)
        args=(--text x --colour cat.jpg) status=2 failures=1 mention='unknown option --colour' ;;
    no_text)
        args=(--no-open cat.jpg) status=2 failures=1 mention='--text' ;;
    two_texts)
        args=(--text x --text-file text.txt cat.jpg) status=2 failures=1 mention='both' ;;
    no_picture)
        args=(--text x) status=2 failures=1 mention='no picture' ;;
    output_with_two_pictures)
        args=(--text x -o one.png cat.jpg sky.webp) status=2 failures=1 mention='--output-dir' ;;
    wrong_level)
        args=(--text x --level X cat.jpg) status=2 failures=1 mention="--level|'X'" ;;
    wrong_size)
        args=(--text x --size 12px cat.jpg) status=2 failures=1 mention="--size|'12px'" ;;
    missing_value)
        args=(cat.jpg --text) status=2 failures=1 mention='--text needs a value' ;;
    same_output_twice)
        args=(--text x cat.jpg ./cat.jpg) status=2 failures=1 mention='qrcodecat.png' ;;
    missing_text_file)
        args=(--text-file absent.txt cat.jpg) status=2 failures=1 mention='absent.txt' ;;
    style_colours)
        args=("${plain_shapes[@]}" --dark navy --light '#fff8e0')
        saved=("styled.png=$styled") holds='0 0 128|255 248 224' corner='255 248 224' ;;
    style_finder_and_margin)
        args=("${plain_shapes[@]}" --finder-color crimson --quiet-color aliceblue)
        saved=("styled.png=$styled") holds='220 20 60' corner='240 248 255' ;;
    style_round)
        args=("${plain_shapes[@]}" --shape round) saved=("styled.png=$styled") ;;
    style_dot)
        args=("${plain_shapes[@]}" --shape dot --dark '#1a237e')
        saved=("styled.png=$styled") holds='26 35 126' ;;
    style_logo)
        args=("${plain_shapes[@]}" --logo logo.png) saved=("styled.png=$styled")
        holds='255 0 255' failures=1 mention='logo.png|drawn at' ;;
    style_caption)
        args=("${plain_shapes[@]}" --caption '二维码 ✓ 🎉 Café') saved=("styled.png=$styled")
        tall=yes ;;
    style_light_picture)
        args=(--no-open --text "$styled" --shape round --dark navy --logo logo.png -o light.png
              "$work/logo.png")
        saved=("light.png=$styled") holds='0 0 128' failures=1 mention='drawn at' ;;
    refuse_unreadable_style)
        args=(--no-open --text "$styled" --dark '#949494' --light white -o grey.png
              "$work/logo.png")
        status=1 failures=1 mention='reads back|--dark/--light' ;;
    style_combination)
        args=("${plain_shapes[@]}" --logo logo.png --shape round --dark '#1a237e'
              --light '#fffdf5' --finder-color crimson --caption 'Scan me · 扫我 📷')
        saved=("styled.png=$styled") holds='255 0 255|26 35 126|220 20 60' tall=yes
        failures=1 mention='drawn at' ;;
    style_combination_jpeg)
        args=(--no-open --text "$styled" --logo logo.png --shape dot --dark maroon --light ivory
              -o styled.jpg sky.webp)
        saved=("styled.jpg=$styled") failures=1 mention='drawn at' ;;
    style_svg)
        args=(--no-open --text "$styled" --shape round --dark navy --logo logo.png -o code.svg
              cat.jpg)
        saved=("code.svg=$styled") side=280-300 failures=1 mention='drawn at' ;;
    style_pdf)
        args=(--no-open --text "$styled" --print-size 5cm --finder-color crimson -o code.pdf
              sky.webp)
        saved=("code.pdf=$styled") side=290-300 ;;
    style_pdf_small_modules)
        args=(--no-open --text "$styled" --print-size 1.5cm -o small.pdf cat.jpg)
        saved=("small.pdf=$styled") dpi=600 side=350-360 failures=1 mention='small.pdf|0.4 mm' ;;
    refuse_colour_name)
        args=(--text x --dark nightsky cat.jpg) status=2 failures=1 mention="--dark|'nightsky'" ;;
    refuse_low_contrast)
        args=(--text x --dark '#333' --light '#444' cat.jpg)
        status=2 failures=1 mention='--dark or --light|1.3:1' ;;
    refuse_inverted)
        args=(--text x --dark white --light black cat.jpg)
        status=2 failures=1 mention='wrong way round|--dark or --light' ;;
    refuse_dark_margin)
        args=(--text x --quiet-color '#202020' cat.jpg)
        status=2 failures=1 mention='quiet-zone colour|--quiet-color' ;;
    refuse_finder_colour)
        args=(--text x --finder-color yellow cat.jpg)
        status=2 failures=1 mention='--finder-color' ;;
    refuse_shape)
        args=(--text x --shape star cat.jpg) status=2 failures=1 mention="--shape|'star'" ;;
    refuse_print_size)
        args=(--text x --print-size 5 -o a.pdf cat.jpg)
        status=2 failures=1 mention="--print-size|'5'" ;;
    refuse_print_size_of_a_png)
        args=(--text x --print-size 5cm -o a.png cat.jpg)
        status=2 failures=1 mention='--print-size|.svg or .pdf' ;;
    refuse_missing_logo)
        args=(--no-open --text x --logo absent.png -o a.png cat.jpg)
        status=1 failures=1 mention='the logo absent.png' ;;
    refuse_logo_not_a_picture)
        args=(--no-open --text x --logo notes.txt -o a.png cat.jpg)
        status=1 failures=1 mention='the logo notes.txt|not a picture' ;;
    *)
        echo "unknown case: $case_name" >&2
        exit 2 ;;
esac

# ---------------------------------------------------------------------------------------------
# The run

before=$(cd "$work" && find . | sort)
if [ -n "$input" ]; then
    printf '%s' "$input" >"$tmp/stdin"
else
    : >"$tmp/stdin"
fi
(
    cd "$work" || exit 2
    export PATH="$tmp/bin:$PATH"
    unset DISPLAY
    exec timeout -k 5 120 "$program" "${args[@]}" <"$tmp/stdin" >"$tmp/stdout" 2>"$tmp/stderr"
)
rc=$?

# ---------------------------------------------------------------------------------------------
# The checks

# The path that the program says for a saved FILE: a code in the working directory that it named
# itself goes by the directory's full path, as in the interactive run; any other as it was given.
shown() {
    case $1 in
        qrcode*) printf '%s/%s\n' "$work" "$1" ;;
        *) printf '%s\n' "$1" ;;
    esac
}

[ "$rc" -eq "$status" ] || fail "exit status $rc, expected $status"

case $said in
    help) cp "$help_txt" "$tmp/expected" ;;
    version) printf 'qrpicture %s\n' "$version" >"$tmp/expected" ;;
    quiet) : >"$tmp/expected" ;;
    *) for entry in "${saved[@]}"; do shown "${entry%%=*}"; done >"$tmp/expected" ;;
esac
cmp -s "$tmp/expected" "$tmp/stdout" ||
    fail "stdout differs from the expected: $(sed 's/.*/|&|/' "$tmp/expected" | tr '\n' ' ')"

lines=$(wc -l <"$tmp/stderr")
[ "$lines" -eq "$failures" ] || fail "stderr holds $lines lines, expected $failures"
[ -z "$(tail -c 1 "$tmp/stderr")" ] || fail "stderr does not end its last line"
if [ "$failures" -gt 0 ]; then
    grep -qv '^qrpicture: ' "$tmp/stderr" && fail "a line on stderr does not start 'qrpicture: '"
    IFS='|' read -r -a mentions <<<"$mention"
    for m in "${mentions[@]}"; do
        grep -qF -- "$m" "$tmp/stderr" || fail "stderr does not say '$m'"
    done
fi

# Exactly the saved codes are new, and nothing else was touched.
expected_files=$(
    printf '%s\n' "$before"
    for entry in "${saved[@]}"; do
        file=./${entry%%=*}
        printf '%s\n' "$file"
        [ "$(dirname "$file")" = . ] || printf '%s\n' "$(dirname "$file")"
    done | sort -u
)
expected_files=$(printf '%s\n' "$expected_files" | sort -u)
after=$(cd "$work" && find . | sort)
[ "$after" = "$expected_files" ] ||
    fail "the working directory should hold: $(echo $expected_files)"

for entry in "${saved[@]}"; do
    file=$work/${entry%%=*} text=${entry#*=}
    # Print formats are read as a printer would put them on paper.
    case $file in
        *.svg)
            rsvg-convert --dpi-x "$dpi" --dpi-y "$dpi" -b white -f png -o "$tmp/raster.png" \
                "$file" || fail "rsvg-convert cannot draw $file"
            file=$tmp/raster.png ;;
        *.pdf)
            pdftoppm -r "$dpi" -png -singlefile "$file" "$tmp/raster" ||
                fail "pdftoppm cannot draw $file"
            file=$tmp/raster.png ;;
    esac
    "$zxing_read" "$file" >"$tmp/decoded" 2>"$tmp/decoder.err" ||
        fail "zxing-cpp finds no code in $file ($(cat "$tmp/decoder.err"))"
    [ "$(cat "$tmp/decoded")" = "$text" ] || fail "$file reads '$(cat "$tmp/decoded")', not '$text'"
    # zbarimg reads through ImageMagick, which may lack a WebP reader.
    vips copy "$file" "$tmp/zbar.png" || fail "cannot convert $file for zbar"
    zbarimg --quiet --raw "$tmp/zbar.png" >"$tmp/zbar" 2>/dev/null ||
        fail "zbar finds no code in $file"
    [ "$(cat "$tmp/zbar")" = "$text" ] ||
        fail "zbar reads '$(cat "$tmp/zbar")' in $file, not '$text'"
    declared=$("$zxing_read" --level "$file")
    [ "$declared" = "$level" ] || fail "$file declares level $declared, not $level"
    width=$(vipsheader -f width "$file") height=$(vipsheader -f height "$file")
    if [ "$tall" = yes ]; then
        [ "$height" -gt "$width" ] || fail "$file is ${width}x$height pixels, not taller than wide"
        height=$width
    fi
    [ "$width" = "$height" ] && [ "$width" -ge "${side%-*}" ] && [ "$width" -le "${side#*-}" ] ||
        fail "$file is ${width}x$height pixels, not square within $side"
    if [ -n "$holds" ]; then
        vips extract_band "$file" "$tmp/rgb_only.v" 0 --n 3 || fail "cannot read $file"
        IFS='|' read -r -a wanted <<<"$holds"
        for want in "${wanted[@]}"; do
            read -r r g b <<<"$want"
            vips relational_const "$tmp/rgb_only.v" "$tmp/same.v" equal "$r $g $b" &&
                vips bandbool "$tmp/same.v" "$tmp/all.v" and || fail "cannot compare $file"
            awk -v m="$(vips avg "$tmp/all.v")" 'BEGIN { exit !(m >= 0.255) }' ||
                fail "$file shows $want in under 0.1 % of its pixels"
        done
    fi
    if [ -n "$corner" ]; then
        got=$(vips getpoint "$file" 0 0 | awk '{ printf "%d %d %d", $1, $2, $3 }')
        [ "$got" = "$corner" ] || fail "$file's margin is $got, not $corner"
    fi
    case $colour in
        red)
            r=$(vips extract_band "$file" "$tmp/band.v" 0 && vips avg "$tmp/band.v")
            g=$(vips extract_band "$file" "$tmp/band.v" 1 && vips avg "$tmp/band.v")
            awk -v r="$r" -v g="$g" 'BEGIN { exit !(r > g + 20) }' ||
                fail "$file is not red like its picture (red $r, green $g)" ;;
        grey)
            vips extract_band "$file" "$tmp/r.v" 0 && vips extract_band "$file" "$tmp/g.v" 1 &&
                vips extract_band "$file" "$tmp/b.v" 2 || fail "cannot take $file apart"
            vips subtract "$tmp/r.v" "$tmp/g.v" "$tmp/rg.v" && vips abs "$tmp/rg.v" "$tmp/rg_abs.v"
            vips subtract "$tmp/g.v" "$tmp/b.v" "$tmp/gb.v" && vips abs "$tmp/gb.v" "$tmp/gb_abs.v"
            awk -v a="$(vips max "$tmp/rg_abs.v")" -v b="$(vips max "$tmp/gb_abs.v")" \
                'BEGIN { exit !(a == 0 && b == 0) }' ||
                fail "$file has colour where it should be grey" ;;
    esac
done

# xdg-open is started without being waited for; its records may come a moment later.
if [ "$opened" = yes ]; then
    deadline=$((SECONDS + 10))
    until [ "$(ls "$tmp/calls" | wc -l)" -ge "${#saved[@]}" ]; do
        [ $SECONDS -ge $deadline ] && fail "xdg-open was not started for every code"
        sleep 0.05
    done
    sleep 0.3
    cat "$tmp"/calls/* | sort >"$tmp/opened"
    for entry in "${saved[@]}"; do
        printf 'exists\n'
        shown "${entry%%=*}"
    done | sort >"$tmp/expected_opened"
    cmp -s "$tmp/opened" "$tmp/expected_opened" ||
        fail "xdg-open was given: $(tr '\n' ' ' <"$tmp/opened")"
else
    sleep 0.3
    [ -z "$(ls "$tmp/calls")" ] || fail "xdg-open was started"
fi

echo "PASS [$case_name]"
