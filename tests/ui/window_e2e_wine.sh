#!/usr/bin/env bash
# End-to-end run of quorvane.exe under wine on a real X server (started by on_xvfb.sh):
# the caption, the frame and the client size as Windows reports them, the owner window
# of the taskbar entry, the fields filled from brakt.ini, a conversion started by a mouse
# click on "Convert", a path chosen in the open-file dialog saved to the brakt.ini of the
# start folder (also when the file lies in another folder) and shown at the next start,
# and the error box of a missing file.
# With QUORVANE_SHOTS set to a folder, screenshots go there: at start, after "Convert",
# the error box. With QUORVANE_WINE_DESKTOP set to a size (1024x768), the program runs in
# a wine desktop of that size in a wine prefix of its own, where wine draws the frames,
# the caption bars and a taskbar itself (on a bare X server it leaves them to a window
# manager); the buttons are then pressed through the driver instead of the X mouse.
# Usage (under on_xvfb.sh): window_e2e_wine.sh WINE_ENV LOADER QUORVANE UI_SAMPLES_TOOL WINDRIVER
set -euo pipefail
wine_env=$1 loader=$2 program=$3 samples=$4 driver=$5

# shellcheck source=e2e_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
cleanup_more() {
    if [ -n "${QUORVANE_WINE_DESKTOP:-}" ] && [ -d "$work/prefix" ]; then
        WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    fi
}
failure_shot="$work/../quorvane-e2e-wine-failure.png"
# Wine answers more slowly: up to 10 s.
soon_tries=50

shot() {  # name
    [ -n "${QUORVANE_SHOTS:-}" ] || return 0
    mkdir -p "$QUORVANE_SHOTS"
    sleep 0.5
    import -window root "$QUORVANE_SHOTS/$1.png"
}

run() { "$wine_env" "$loader" "$@"; }
drive() { run "$driver" "$@" | tr -d '\r'; }

main_title='UO - Quorvane V1.00.00'
box_title='UO - Quorvane'

# A wine desktop needs a prefix of its own in which every program (the driver too) runs
# on that desktop.
desktop=${QUORVANE_WINE_DESKTOP:-}
if [ -n "$desktop" ]; then
    export QUORVANE_WINEPREFIX="$work/prefix"
    "$wine_env" --init
    run reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
    run reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$desktop" /f >/dev/null
    # With the taskbar, which shows the program's entry.
    run reg add 'HKCU\Software\Wine\Explorer\Desktops\Default' /v EnableShell /t REG_DWORD \
        /d 1 /f >/dev/null
    # The desktop that reg.exe ran on was made without it: let it end.
    WINEPREFIX="$QUORVANE_WINEPREFIX" wineserver -w
fi

start() {  # folder
    (cd "$1" && exec "$wine_env" "$loader" "$program" ignored-argument) &
    pid=$!
    drive wait "$main_title" || fail "no main window"
}
close_window() {
    drive close "$main_title"
    local code=0
    wait "$pid" || code=$?
    pid=
    check "exit code after closing" "$code" 0
}

# The controls' centres in the client area, as laid out at a 13-pixel text height.
edit1="232 26" edit3="240 82" edit4="240 106" convert_button="413 138" button4="428 82"
button5="428 106"
field() { drive text "$main_title" $1 $2; }
# A mouse click on a button: through the X server, or in a wine desktop by the driver.
click() {  # x y
    if [ -n "$desktop" ]; then
        drive click "$main_title" "$1" "$2"
    else
        local xwin
        xwin=$(xdotool search --onlyvisible --name "^UO - Quorvane V1\.00\.00\$" | head -1)
        [ -n "$xwin" ] || fail "no X window for the main window"
        xdotool mousemove --window "$xwin" "$1" "$2" click 1
    fi
}

# A folder with the sample files and a brakt.ini naming them by their Windows paths.
demo="$work/demo folder"
mkdir -p "$demo"
run "$samples" write "$demo"
windows_demo=$(tr -d '\r' <"$demo/brakt.ini" | sed -n 's/^Staidx=\(.*\)\\Staidx0\.mul$/\1/p')
[ -n "$windows_demo" ] || fail "brakt.ini names no index file"
ini_before=$(cat "$demo/brakt.ini")

start "$demo"
info=$(drive info "$main_title")
check "caption" "$(sed -n 's/^caption=//p' <<<"$info")" "$main_title"
check "client area" "$(sed -n 's/^client=//p' <<<"$info")" "454x152"
check "frame" "$(grep '^caption-bar' <<<"$info")" \
    "caption-bar=1 system-menu=1 minimize-box=0 maximize-box=0 sizing=0"
check "centred on the screen" "$(sed -n 's/^centred=//p' <<<"$info")" 1
check "owner window of the taskbar entry" "$(sed -n 's/^owner=//p' <<<"$info")" "$box_title"
check "owner window has no size" "$(sed -n 's/^owner-size=//p' <<<"$info")" "0x0"
check_soon "Edit1 filled" "$windows_demo\\Verdata.mul" field $edit1
check_soon "Edit3 filled" "$windows_demo\\Staidx0.mul" field $edit3
check_soon "Edit4 filled" "$windows_demo\\Statics0.mul" field $edit4
shot window-at-start

check_soon "focus in Edit1 at start" "Edit 56,16" drive focus "$main_title"
if [ -z "$desktop" ]; then
    xwin=$(xdotool search --onlyvisible --name "^UO - Quorvane V1\.00\.00\$" | head -1)
    [ -n "$xwin" ] || fail "no X window for the main window"
    check "icon" "$(xprop -id "$xwin" _NET_WM_ICON | head -1 | grep -o 'Icon (32 x 32)')" \
        "Icon (32 x 32)"
    # Tab and Shift+Tab from the keyboard, through the X server.
    xdotool windowfocus --sync "$xwin" key Tab
    check_soon "Tab to Button2" "Button 416,16" drive focus "$main_title"
    xdotool key Tab
    check_soon "Tab to Edit3" "Edit 72,72" drive focus "$main_title"
    xdotool key shift+Tab shift+Tab
    check_soon "Shift+Tab back to Edit1" "Edit 56,16" drive focus "$main_title"
fi

# A click on "Convert".
click $convert_button
for _ in $(seq 100); do
    run "$samples" check "$demo" >/dev/null 2>&1 && break
    sleep 0.2
done
run "$samples" check "$demo" || fail "the conversion's result"
echo "ok: converted on disk"
check "no error box" "$(drive gone "$box_title" && echo none)" none
check "brakt.ini after the run" "$(cat "$demo/brakt.ini")" "$ini_before"
shot window-after-convert

# The data file's chooser: a name in another folder, which need not exist, goes into
# Edit4 and into the brakt.ini of the start folder; the dialog leaves the current
# directory where it was, so no brakt.ini appears in the other folder.
mkdir -p "$work/elsewhere"
windows_elsewhere="${windows_demo%\\*}\\elsewhere"
click $button5
drive wait Open || fail "no open-file dialog"
# Into the other folder as a user goes there (a folder's name confirmed opens it), then
# the file's name there.
drive choose Open "$windows_elsewhere"
sleep 1
drive choose Open "Other.mul"
drive gone Open || fail "the dialog stayed open"
check_soon "Edit4 chosen" "$windows_elsewhere\\Other.mul" field $edit4
check_soon "brakt.ini of the start folder" "Statics=$windows_elsewhere\\Other.mul" \
    sh -c "tr -d '\r' <'$demo/brakt.ini' | grep '^Statics='"
[ ! -e "$work/elsewhere/brakt.ini" ] || fail "brakt.ini written into the chosen file's folder"
echo "ok: no brakt.ini beside the chosen file"
close_window

# The next start shows the paths as they were last set.
start "$demo"
check_soon "Edit1 again" "$windows_demo\\Verdata.mul" field $edit1
check_soon "Edit4 again" "$windows_elsewhere\\Other.mul" field $edit4

# "Convert" with a file that does not exist: the error box names it; after OK the window
# carries on with the same fields.
click $convert_button
drive wait "$box_title" || fail "no error box"
check "error box owned by the main window" \
    "$(drive info "$box_title" | sed -n 's/^owner=//p')" "$main_title"
box=$(drive children "$box_title")
grep -qxF "Static|Cannot find file $windows_elsewhere\\Other.mul." <<<"$box" || fail "error box text: $box"
echo "ok: error box text"
check "error box buttons" "$(grep -c '^Button|' <<<"$box")" 1
grep -qx 'Button|OK' <<<"$box" || fail "error box button: $box"
echo "ok: error box button"
shot error-box
drive press "$box_title" OK
drive gone "$box_title" || fail "the error box stayed"
check_soon "Edit4 unchanged" "$windows_elsewhere\\Other.mul" field $edit4
close_window

# A brakt.ini naming an index path far longer than the dialog takes, in a folder of a name
# too long for Windows: "Convert" says so; "..." opens the dialog in the program's folder,
# and a name chosen there lands in Edit3.
long_dir="$work/long path"
mkdir -p "$long_dir"
long_name=$(printf 'a%.0s' $(seq 950))
long_index="C:\\$long_name\\Staidx0.mul"
printf '[Custom]\r\nOVerdata=%s\r\nStaidx=%s\r\n' "$windows_demo\\Verdata.mul" "$long_index" \
    >"$long_dir/brakt.ini"
program_dir="Z:$(cd "$(dirname "$program")" && pwd -P | tr / '\\')"
start "$long_dir"
check_soon "Edit3 with the long path" "$long_index" field $edit3
click $convert_button
drive wait "$box_title" || fail "no error box for the long path"
box=$(drive children "$box_title")
grep -qxF "Static|The name $long_name in C: is 950 characters long, 695 more than Windows allows." \
    <<<"$box" || fail "error box text for the long path: $box"
echo "ok: error box says the path is too long"
drive press "$box_title" OK
drive gone "$box_title" || fail "the error box stayed"
check_soon "Edit3 unchanged after the error" "$long_index" field $edit3
sleep 1
click $button4
drive wait Open || fail "no open-file dialog for the long path"
drive choose Open "Chosen.mul"
drive gone Open || fail "the dialog stayed open"
check_soon "Edit3 chosen in the program's folder" "$program_dir\\Chosen.mul" field $edit3
close_window
echo "all end-to-end checks under wine passed"
