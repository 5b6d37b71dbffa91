#!/bin/bash
# End-to-end run of qrpicture: the real program, the real Tk open-file dialog on a private Xvfb
# display driven with xdotool, real picture files made with vips, and the real decoder reading
# the picture the program saved.
#
#   e2e.sh PROGRAM ZXING_READ CASE
#
# Each case runs the program in a fresh working directory with its standard input taken from a
# prepared file (or /dev/null) and with a recording stand-in for xdg-open first on PATH, then
# checks the byte-exact console transcript, the exit status, stderr, the files left in the
# working directory, the saved picture and what xdg-open was given.
# Exit status 0: the case passed; otherwise a message on stderr says what differed.
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 PROGRAM ZXING_READ CASE" >&2
    exit 2
fi
program=$(realpath -e "$1") || { echo "no program at $1" >&2; exit 2; }
zxing_read=$(realpath -e "$2") || { echo "no decoder at $2" >&2; exit 2; }
case_name=$3

for tool in Xvfb xdotool xmodmap vips timeout; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

readonly dialog_title='选择图片文件'
readonly run_limit_s=60        # the program is killed after this long, so a hung dialog ends
readonly dialog_deadline_s=30  # how long the dialog may take to show up

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qrpicture-e2e.XXXXXX")
xvfb_pid=
program_pid=
work=

cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$program_pid" ] && wait "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Shows a captured stream so that trailing spaces, empty lines and a missing last line end
# can be seen.
show() {
    local title=$1 file=$2
    echo "---- $title ----"
    if [ -s "$file" ]; then
        sed 's/.*/|&|/' "$file"
        [ -n "$(tail -c 1 "$file")" ] && echo "(no line end after the last line)"
    else
        echo "(empty)"
    fi
}

fail() {
    {
        echo "FAIL [$case_name]: $*"
        [ -f "$tmp/stdout" ] && show "program stdout" "$tmp/stdout"
        [ -f "$tmp/stderr" ] && show "program stderr" "$tmp/stderr"
        [ -f "$tmp/rc" ] && echo "---- exit status: $(cat "$tmp/rc")"
        [ -d "$work" ] && { echo "---- working directory:"; ls -la "$work"; }
    } >&2
    exit 1
}

# ---------------------------------------------------------------------------------------------
# Fixtures

pics=$tmp/pictures
mkdir -p "$pics"

# A noisy picture with the given mean red, green and blue, written in the format that the
# file name's extension asks for, or that $3 (an extension such as .jpg) gives.
make_picture() {
    local path=$1 rgb=$2 format=${3:-.${1##*.}}
    local r g b
    read -r r g b <<<"$rgb"
    mkdir -p "$(dirname "$path")"
    vips gaussnoise "$tmp/r.v" 320 240 --mean "$r" --sigma 25 &&
        vips gaussnoise "$tmp/g.v" 320 240 --mean "$g" --sigma 25 &&
        vips gaussnoise "$tmp/b.v" 320 240 --mean "$b" --sigma 25 &&
        vips bandjoin "$tmp/r.v $tmp/g.v $tmp/b.v" "$tmp/rgb.v" &&
        vips cast "$tmp/rgb.v" "$tmp/picture$format" uchar &&
        mv "$tmp/picture$format" "$path" ||
        { echo "cannot make the picture $path" >&2; exit 2; }
    rm -f "$tmp"/r.v "$tmp"/g.v "$tmp"/b.v "$tmp"/rgb.v
}

readonly red='210 50 50'
readonly green='40 190 60'

# ---------------------------------------------------------------------------------------------
# The cases
#
#   pick     picture to choose in the dialog, relative to $pics; "<cancel>" presses Escape;
#            "<none>" expects no dialog at all
#   input    the bytes on standard input; "<closed>" gives /dev/null
#   text     the text the saved picture must decode to
#   name     the name the picture is saved under
#   outcome  saved | no_input | not_converted | no_display | path_refused (the chosen path is
#            refused before it is echoed)
#   tint     red | green: the saved picture keeps the background's colour; empty: not checked
#   mention  after a failure, what the one line on stderr must contain, "|"-separated
#   as_user  nobody: the program runs as an unprivileged user, for whom file permissions count
#            (these tests run as root, who may read and write anything)
#   after_pick  remove: the picked picture is deleted once the dialog has closed, before the
#            text is typed
#   pick_by  completion: the picture's folder is typed and opened, and the dialog's file name
#            completion (Tab) fills in the one file there, from the folder's listing; by default
#            the whole path is typed

pick= input= text= name= outcome=saved tint= mention= as_user= after_pick= pick_by=
case $case_name in
    complete)
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input=$'https://example.com/a?b=1\n' text='https://example.com/a?b=1'
        name=qrcodecat.png tint=red ;;
    unicode_path)
        make_picture "$pics/图片/猫.jpg" "$green"
        pick=图片/猫.jpg input=$'你好，世界！扫一扫\n' text='你好，世界！扫一扫'
        name=qrcode猫.png tint=green ;;
    emoji_path)
        # A character outside the Basic Multilingual Plane in the picture's name. Taken from the
        # folder's listing, as a click would, Tcl holds it as two surrogates.
        make_picture "$pics/派对/🎉.png" "$green"
        pick=派对/🎉.png pick_by=completion input=$'派对\n' text=派对 name=qrcode🎉.png
        tint=green ;;
    lone_surrogate_path)
        # A file name whose bytes are a UTF-16 surrogate alone, which no Unicode text holds:
        # Tcl hands it on as it is, and the program must not print it or open it.
        make_picture "$pics/odd/bad"$'\xed\xa0\xbc'".png" "$green"
        pick=odd/bad$'\xed\xa0\xbc'.png pick_by=completion input=$'odd\n' outcome=path_refused
        mention="not Unicode text|$pics/odd/bad"$'\xef\xbf\xbd'".png" ;;
    emoji_text)
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input=$'😀🎉 emoji ✓ Ünïcödé\n' text='😀🎉 emoji ✓ Ünïcödé'
        name=qrcodecat.png tint=red ;;
    crlf_line_end)
        # Only the first line is the text; its CR LF line end is not part of it.
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input=$'first line\r\nsecond line\r\n' text='first line'
        name=qrcodecat.png ;;
    no_final_line_end)
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input='no line end' text='no line end' name=qrcodecat.png ;;
    png_picture)
        # Only a ".jpg" picture changes its name; any other keeps it whole.
        make_picture "$pics/cat.png" "$green"
        pick=cat.png input=$'a png picture\n' text='a png picture' name=qrcodecat.png tint=green ;;
    white_picture)
        # A plain white picture under a code of the smallest version.
        vips black "$tmp/black.v" 64 64 --bands 3 &&
            vips linear "$tmp/black.v" "$pics/white.png" '1 1 1' '255 255 255' --uchar || exit 2
        pick=white.png input=$'png\n' text=png name=qrcodewhite.png ;;
    no_extension)
        # A JPEG file without extension: the name has no picture extension, so PNG content.
        make_picture "$pics/snapshot" "$red" .jpg
        pick=snapshot input=$'no extension\n' text='no extension' name=qrcodesnapshot tint=red ;;
    shell_characters)
        # Characters that a shell would split, expand or unquote, in the saved file's name.
        make_picture "$pics/my pictures/it's a \$cat & co.jpg" "$red"
        pick="my pictures/it's a \$cat & co.jpg" input=$'quotes \' " $HOME\n'
        text="quotes ' \" \$HOME" name="qrcodeit's a \$cat & co.png" tint=red ;;
    cancel)
        pick='<cancel>' input=$'cancelled\n' text=cancelled name=qrcode ;;
    empty_text)
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input=$'\n' text= name=qrcodecat.png ;;
    stdin_closed)
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input='<closed>' outcome=no_input ;;
    not_a_picture)
        printf 'shopping: milk, eggs\n' >"$pics/notes.txt"
        pick=notes.txt input=$'hello\n' outcome=not_converted
        mention="$pics/notes.txt|not a picture" ;;
    deleted_after_pick)
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input=$'hello\n' outcome=not_converted after_pick=remove
        mention="$pics/cat.jpg|No such file or directory" ;;
    unreadable_picture)
        make_picture "$pics/cat.jpg" "$red"
        chmod 000 "$pics/cat.jpg"
        pick=cat.jpg input=$'hello\n' outcome=not_converted as_user=nobody
        mention="$pics/cat.jpg|Permission denied" ;;
    unwritable_directory)
        # The working directory belongs to root; the program runs as nobody.
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input=$'hello\n' outcome=not_converted as_user=nobody
        mention="cannot write qrcodecat.png|Permission denied" ;;
    text_too_long)
        # More bytes than a QR Code of any version and error-correction level holds.
        make_picture "$pics/cat.jpg" "$red"
        pick=cat.jpg input="$(printf 'x%.0s' $(seq 3000))"$'\n' outcome=not_converted ;;
    no_display)
        make_picture "$pics/cat.jpg" "$red"
        pick='<none>' input=$'hello\n' outcome=no_display ;;
    *)
        echo "unknown case: $case_name" >&2
        exit 2 ;;
esac

# ---------------------------------------------------------------------------------------------
# The run

work="$tmp/work dir"
mkdir -p "$work" "$tmp/bin"
work=$(cd "$work" && pwd -P)

run_as=()
if [ "$as_user" = nobody ]; then
    command -v setpriv >/dev/null || { echo "setpriv is not installed" >&2; exit 2; }
    run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    # nobody reaches the pictures and the stand-in viewer; the working directory stays root's
    # unless the case is about something else.
    chmod a+rx "$tmp"
    [ "$case_name" = unwritable_directory ] || chown 65534:65534 "$work"
    # Nor may nobody reach the build tree (a clone in a private folder): the program and the
    # generator library it loads are copied where nobody does.
    mkdir -p "$tmp/program"
    cp "$program" "$tmp/program/"
    # The program loads it once it needs it, as --version does: where the loader found it.
    library=$(LD_DEBUG=files "$program" --version 2>&1 >/dev/null |
                sed -n 's|.*calling init: \(/.*/libqrpic\.so[.0-9]*\)$|\1|p' | head -n 1)
    [ -z "$library" ] || cp "$library" "$tmp/program/"
    program=$tmp/program/${program##*/}
    run_as+=(env "LD_LIBRARY_PATH=$tmp/program")
fi

if [ "$input" = '<closed>' ]; then
    stdin_file=/dev/null
elif [ "$after_pick" = remove ]; then
    # The text arrives through a pipe only once the picture is gone. Opened for reading and
    # writing, the pipe opens without waiting for the program.
    stdin_file=$tmp/stdin.fifo
    mkfifo "$stdin_file"
    exec {stdin_fd}<>"$stdin_file"
else
    stdin_file=$tmp/stdin
    printf '%s' "$input" >"$stdin_file"
fi

# The stand-in xdg-open: each call leaves a record in $calls: whether the file it was given
# existed at that moment, then its arguments, NUL-terminated. It exits 0.
calls=$tmp/xdg-open-calls
mkdir -p "$calls"
cat >"$tmp/bin/xdg-open" <<EOF
#!/bin/bash
record=\$(mktemp "$calls/call.XXXXXX.part")
{ if [ -f "\${1-}" ]; then echo exists; else echo missing; fi; printf '%s\0' "\$@"; } >"\$record"
mv "\$record" "\${record%.part}"
EOF
chmod +x "$tmp/bin/xdg-open"

if [ "$outcome" != no_display ]; then
    exec {display_fd}>"$tmp/display"
    Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp -noreset \
        >"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec {display_fd}>&-
    deadline=$((SECONDS + 20))
    until grep -q '^[0-9][0-9]*$' "$tmp/display" 2>/dev/null; do
        if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
            cat "$tmp/xvfb.log" >&2
            echo "Xvfb did not start" >&2
            exit 2
        fi
        sleep 0.05
    done
    display=:$(cat "$tmp/display")
fi

(
    cd "$work" || exit 2
    export PATH="$tmp/bin:$PATH"
    if [ "$outcome" = no_display ]; then unset DISPLAY; else export DISPLAY=$display; fi
    exec timeout -k 5 "$run_limit_s" "${run_as[@]}" "$program" <"$stdin_file" >"$tmp/stdout" \
        2>"$tmp/stderr"
) &
program_pid=$!

x() { DISPLAY=$display xdotool "$@" 2>/dev/null; }

# The open-file dialog: the visible top-level window whose (UTF-8) name is the dialog's title.
# xdotool's --name search reads the legacy name property, which cannot hold this title.
find_dialog() {
    local w
    for w in $(x search --onlyvisible --maxdepth 1 --name ''); do
        [ "$(x getwindowname "$w")" = "$dialog_title" ] && { echo "$w"; return 0; }
    done
    return 1
}

# Types the text into the window that has the keyboard focus. xdotool types a character that
# the keymap lacks by binding it to a spare key and unbinding it right after the key press; a
# busy program that reads the key only after that sees another character. So each character
# outside ASCII is first bound to a spare key of its own for good, and then that key is pressed.
type_text() {
    local text=$1 LC_ALL=C.UTF-8
    local -a spare bindings=()
    local -A key_of=()
    local i c code run=
    mapfile -t spare < <(DISPLAY=$display xmodmap -pke | awk 'NF == 3 && $2 > 9 { print $2 }')
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        printf -v code %d "'$c"
        if [ "$code" -gt 126 ] && [ -z "${key_of[$c]-}" ]; then
            [ ${#key_of[@]} -lt ${#spare[@]} ] || fail "no spare key left to type '$c'"
            key_of[$c]=${spare[${#key_of[@]}]}
            bindings+=(-e "keycode ${key_of[$c]} = $(printf 'U%04X' "$code")")
        fi
    done
    if [ ${#bindings[@]} -gt 0 ]; then
        DISPLAY=$display xmodmap "${bindings[@]}" || fail "xmodmap could not bind the keys"
    fi
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [ -n "${key_of[$c]-}" ]; then
            [ -n "$run" ] && x type --delay 12 "$run"
            run=
            x key "${key_of[$c]}"
        else
            run+=$c
        fi
    done
    [ -n "$run" ] && x type --delay 12 "$run"
    return 0
}

visible_windows() {
    local w
    for w in $(x search --onlyvisible --maxdepth 1 --name ''); do
        echo "  window $w: '$(x getwindowname "$w")'"
    done
}

if [ "$pick" != '<none>' ]; then
    deadline=$((SECONDS + dialog_deadline_s))
    until dialog=$(find_dialog); do
        kill -0 "$program_pid" 2>/dev/null ||
            { wait "$program_pid"; echo $? >"$tmp/rc"; fail "the program ended before showing the dialog"; }
        if [ $SECONDS -ge $deadline ]; then
            echo "visible windows:" >&2
            visible_windows >&2
            fail "no visible window titled '$dialog_title' after ${dialog_deadline_s}s"
        fi
        sleep 0.1
    done
    # The program's main window stays withdrawn: the dialog is the only named window shown.
    others=$(visible_windows | grep -v "^  window $dialog: ")
    if grep -q ": '..*'$" <<<"$others"; then
        fail "windows other than the dialog are shown:"$'\n'"$others"
    fi
    # The dialog takes the keyboard focus into its file name entry once it is idle; keys sent
    # before that are lost.
    sleep 0.5
    if [ "$pick" = '<cancel>' ]; then
        x key Escape
    elif [ "$pick_by" = completion ]; then
        type_text "$(dirname "$pics/$pick")"
        x key Return
        # The dialog lists the folder once it has opened it; Tab completes from that listing.
        sleep 0.5
        x key Tab
        sleep 0.3
        x key Return
    else
        type_text "$pics/$pick"
        x key Return
    fi
    # The dialog closes on its own keys; one still open took other keys than those sent.
    deadline=$((SECONDS + 15))
    while kill -0 "$program_pid" 2>/dev/null && find_dialog >/dev/null; do
        if [ $SECONDS -ge $deadline ]; then
            echo "visible windows:" >&2
            visible_windows >&2
            fail "the dialog is still open 15s after its keys were sent"
        fi
        sleep 0.1
    done
fi

if [ "$after_pick" = remove ]; then
    rm -f "$pics/$pick"
    printf '%s' "$input" >&"$stdin_fd"
    exec {stdin_fd}>&-
fi

wait "$program_pid"
rc=$?
program_pid=
echo "$rc" >"$tmp/rc"
[ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && fail "the program was still running after ${run_limit_s}s"

# ---------------------------------------------------------------------------------------------
# The checks

case $pick in
    '<cancel>') chosen= ;;
    '<none>') chosen= ;;
    *) chosen=$pics/$pick ;;
esac
save_path=$work/$name

# The console transcript, byte for byte. The typed text comes from a file, so it does not show.
{
    printf '请选择背景图片：\n'
    if [ "$outcome" != no_display ] && [ "$outcome" != path_refused ]; then
        printf '%s \n\n' "$chosen"
        printf '请输入需要转换的文字或网址(网址需要在前面添加 https://):'
        if [ "$outcome" != no_input ]; then
            printf '正在转换......\n'
            [ "$outcome" = saved ] && printf '转换完成，保存路径：%s\n' "$save_path"
        fi
    fi
} >"$tmp/expected"
if ! cmp -s "$tmp/expected" "$tmp/stdout"; then
    show "expected stdout" "$tmp/expected" >&2
    fail "stdout differs from the expected transcript"
fi

if [ "$outcome" = saved ]; then
    [ "$rc" -eq 0 ] || fail "exit status $rc after a complete run, expected 0"
    [ -s "$tmp/stderr" ] && fail "stderr is not empty after a complete run"

    listing=$(ls -A "$work")
    [ "$listing" = "$name" ] || fail "the working directory should hold only '$name'"
    [ "$(head -c 8 "$save_path" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "'$name' is not a PNG file"
    vipsheader "$save_path" >/dev/null 2>&1 || fail "'$name' is not a readable picture"

    "$zxing_read" "$save_path" >"$tmp/decoded" 2>"$tmp/decoder.err"
    decoder_rc=$?
    [ "$decoder_rc" -eq 0 ] ||
        fail "the decoder found no QR Code in '$name' (exit $decoder_rc: $(cat "$tmp/decoder.err"))"
    printf '%s' "$text" >"$tmp/text"
    if ! cmp -s "$tmp/text" "$tmp/decoded"; then
        echo "typed:   $(od -An -c "$tmp/text" | tr -s ' ')" >&2
        echo "decoded: $(od -An -c "$tmp/decoded" | tr -s ' ')" >&2
        fail "'$name' decodes to another text than the one typed"
    fi

    # The background shows through: the saved picture keeps the picture's dominant colour.
    if [ -n "$tint" ]; then
        [ "$(vipsheader -f bands "$save_path")" -ge 3 ] ||
            fail "'$name' has no colour, its background is $tint"
        band_mean() { vips extract_band "$save_path" "$tmp/band.v" "$1" && vips avg "$tmp/band.v"; }
        red_mean=$(band_mean 0) && green_mean=$(band_mean 1) || fail "cannot measure '$name'"
        if [ "$tint" = red ]; then
            awk -v r="$red_mean" -v g="$green_mean" 'BEGIN { exit !(r > g + 20) }' ||
                fail "'$name' is not red like its background (mean red $red_mean, green $green_mean)"
        else
            awk -v r="$red_mean" -v g="$green_mean" 'BEGIN { exit !(g > r + 20) }' ||
                fail "'$name' is not green like its background (mean red $red_mean, green $green_mean)"
        fi
    fi

    # xdg-open is started without being waited for, so its record may come a moment later.
    deadline=$((SECONDS + 10))
    until [ -n "$(ls "$calls")" ] && [ -z "$(ls "$calls" | grep '\.part$')" ]; do
        [ $SECONDS -ge $deadline ] && fail "xdg-open was not started"
        sleep 0.05
    done
    sleep 0.3
    records=("$calls"/*)
    [ "${#records[@]}" -eq 1 ] || fail "xdg-open was started ${#records[@]} times"
    mapfile -d '' -t opened_args < <(tail -n +2 "${records[0]}")
    [ "${#opened_args[@]}" -eq 1 ] ||
        fail "xdg-open got ${#opened_args[@]} arguments: $(printf '[%s] ' "${opened_args[@]}")"
    [ "${opened_args[0]}" = "$save_path" ] ||
        fail "xdg-open got '${opened_args[0]}', expected '$save_path'"
    [ "$(head -n 1 "${records[0]}")" = exists ] ||
        fail "xdg-open was started before '$name' existed"
else
    if [ "$outcome" = no_display ]; then
        [ "$rc" -ne 0 ] || fail "exit status 0 without a display"
    else
        [ "$rc" -eq 1 ] || fail "exit status $rc after a failure, expected 1"
    fi
    [ "$(wc -l <"$tmp/stderr")" -eq 1 ] && [ -z "$(tail -c 1 "$tmp/stderr")" ] &&
        [ -n "$(tr -d '[:space:]' <"$tmp/stderr")" ] ||
        fail "stderr should hold exactly one line saying what failed"
    IFS='|' read -r -a mentions <<<"$mention"
    for m in "${mentions[@]}"; do
        grep -qF -- "$m" "$tmp/stderr" || fail "the message on stderr does not say '$m'"
    done
    listing=$(ls -A "$work")
    [ -z "$listing" ] || fail "the failed run left files in the working directory"
    # A program that started xdg-open would have done so before it ended; give the stand-in a
    # moment to write its record.
    sleep 0.3
    [ -z "$(ls "$calls")" ] || fail "xdg-open was started after a failure"
fi

echo "PASS [$case_name]"
