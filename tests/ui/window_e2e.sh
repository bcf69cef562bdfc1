#!/usr/bin/env bash
# End-to-end run of the window program on a real X server (started by on_xvfb.sh, no
# window manager): the caption the window manager is told, the client size, the fields
# filled from brakt.ini, a conversion started by a click on "Convert", the paths still
# there at the next start, and the error box of a bad run.
# Usage (under on_xvfb.sh): window_e2e.sh QUORVANE UI_SAMPLES_TOOL XHELPER
set -euo pipefail
program=$1 samples=$2 xhelper=$3
unset QT_QPA_PLATFORM

# shellcheck source=e2e_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
failure_shot="$work/../quorvane-e2e-failure.png"

main_title='^UO - Quorvane V1\.00\.00$'
box_title='^UO - Quorvane$'

start() {  # folder
    (cd "$1" && exec "$program" ignored-argument -qwindowtitle Other -platform nosuch -reverse) &
    pid=$!
    win=$(wait_window "$main_title")
    sleep 0.3
}

# Ends the program through its close box and checks its exit code.
close_window() {
    "$xhelper" close "$win"
    local code=0
    wait "$pid" || code=$?
    pid=
    check "exit code after closing" "$code" 0
}

# The whole text of a field, selected and copied as a user would.
field_text() {  # x y, in the window's client coordinates
    xdotool mousemove --window "$win" "$1" "$2" click 1
    xdotool key ctrl+a ctrl+c
    sleep 0.2
    "$xhelper" clipboard
}

# The colour of one pixel of the window.
pixel() {  # x y
    import -window "$win" "$work/shot.png"
    convert "$work/shot.png" -format "%[hex:p{$1,$2}]" info:
}

# The controls' centres in the window, as laid out at a 13-pixel text height.
edit1="232 26" edit3="240 82" edit4="240 106" convert_button="413 138" button5="428 106"

# A folder with the sample files and a brakt.ini that names them.
demo="$work/demo folder"
mkdir -p "$demo"
"$samples" write "$demo"
ini_before=$(cat "$demo/brakt.ini")

start "$demo"
check "WM_NAME" "$(xprop -id "$win" WM_NAME)" 'WM_NAME(STRING) = "UO - Quorvane V1.00.00"'
check "_NET_WM_NAME" "$(xprop -id "$win" _NET_WM_NAME)" \
    '_NET_WM_NAME(UTF8_STRING) = "UO - Quorvane V1.00.00"'
geometry=$(xwininfo -id "$win")
check "client width" "$(awk '/Width:/ {print $2}' <<<"$geometry")" 454
check "client height" "$(awk '/Height:/ {print $2}' <<<"$geometry")" 152
check "fixed size" "$(xprop -id "$win" WM_NORMAL_HINTS | grep -c 'size: 454 by 152')" 3
# Motif hints: flags, functions, decorations. Neither minimise nor maximise is offered.
IFS=', ' read -r -a motif <<<"$(xprop -id "$win" _MOTIF_WM_HINTS | sed 's/.*= //')"
check "no minimise or maximise function" "$(( motif[1] & 0x18 ))" 0
check "no minimise or maximise box" "$(( motif[2] & 0x60 ))" 0
check "close function" "$(( motif[1] & 0x20 ))" 32
check "icon" "$(xprop -id "$win" _NET_WM_ICON | head -1 | grep -o 'Icon (32 x 32)')" "Icon (32 x 32)"
check_soon "Edit1 filled" "$demo/Verdata.mul" field_text $edit1
check_soon "Edit3 filled" "$demo/Staidx0.mul" field_text $edit3
check_soon "Edit4 filled" "$demo/Statics0.mul" field_text $edit4
check_soon "gauge empty before the run" FFFFFF pixel 360 131

xdotool mousemove --window "$win" $convert_button click 1
for _ in $(seq 100); do
    "$samples" check "$demo" 2>/dev/null && break
    sleep 0.1
done
"$samples" check "$demo" || fail "the conversion's result"
echo "ok: converted on disk"
sleep 0.3
check_soon "gauge full after the run" 000000 pixel 360 131
check "no error box" "$(xdotool search --onlyvisible --name "$box_title" 2>/dev/null | wc -l)" 0
check "brakt.ini after the run" "$(cat "$demo/brakt.ini")" "$ini_before"

# The data file's chooser: a typed name of a file that does not exist goes into Edit4.
xdotool mousemove --window "$win" $button5 click 1
dialog=$(wait_window '^Open$')
xdotool windowfocus --sync "$dialog" type --delay 20 "$demo/Other.mul"
xdotool key Return
gone '^Open$'
check_soon "Edit4 chosen" "$demo/Other.mul" field_text $edit4
close_window

# The next start shows the paths as they were last set.
start "$demo"
check_soon "Edit1 again" "$demo/Verdata.mul" field_text $edit1
check_soon "Edit3 again" "$demo/Staidx0.mul" field_text $edit3
check_soon "Edit4 again" "$demo/Other.mul" field_text $edit4
close_window

# A patch file without statics patches: the run ends in the error box, the window stays.
bad="$work/bad"
mkdir -p "$bad"
"$samples" write "$bad" nostatics
start "$bad"
xdotool mousemove --window "$win" $convert_button click 1
box=$(wait_window "$box_title")
check "error box WM_NAME" "$(xprop -id "$box" WM_NAME)" 'WM_NAME(STRING) = "UO - Quorvane"'
check "error box _NET_WM_NAME" "$(xprop -id "$box" _NET_WM_NAME)" \
    '_NET_WM_NAME(UTF8_STRING) = "UO - Quorvane"'
box_text() {
    xdotool windowfocus --sync "$box" key ctrl+c
    sleep 0.2
    "$xhelper" clipboard
}
for _ in $(seq 10); do
    text=$(box_text)
    grep -qx 'Value must be between 1 and 2147483647\.' <<<"$text" && break
done
grep -qx 'Value must be between 1 and 2147483647\.' <<<"$text" || fail "error box text: $text"
echo "ok: error box text"
grep -qx 'OK' <<<"$text" || fail "error box buttons: $text"
[ "$(grep -c -x -e 'OK' -e 'Cancel' -e 'Yes' -e 'No' <<<"$text")" == 1 ] || fail "one button: $text"
echo "ok: error box button"
xdotool key Return
gone "$box_title"
"$samples" unconverted "$bad" || fail "the bad run changed the files"
check "window still open" "$(xdotool search --onlyvisible --name "$main_title" | head -1)" "$win"
check_soon "Edit1 unchanged" "$bad/Verdata.mul" field_text $edit1
close_window
echo "all end-to-end checks passed"
