#!/usr/bin/env bash
# The window program starts centred on the screen of a real X server (started by
# on_xvfb.sh): without a window manager the window itself, and under a window manager
# (openbox) the frame it puts around the window, title bar included.
# Usage (under on_xvfb.sh, screen 1024x768): window_centre_e2e.sh QUORVANE XHELPER
set -euo pipefail
program=$1 xhelper=$2
unset QT_QPA_PLATFORM
screen_width=1024 screen_height=768

# shellcheck source=e2e_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
wm=
cleanup_more() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
}

# The frame's left, top, width and height: the window's own rectangle grown by the frame
# extents the window manager announces (none without one).
frame_of() {  # window
    local info left=0 right=0 top=0 bottom=0 extents
    info=$(xwininfo -id "$1")
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p')
    if [ -n "$extents" ]; then
        IFS=', ' read -r left right top bottom <<<"$extents"
    fi
    local x y w h
    x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    h=$(awk '/Height:/ {print $2}' <<<"$info")
    echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}

# "centred" when the frame's centre lies within a pixel of the screen's, else where it is.
centring() {  # window
    local left top width height
    read -r left top width height <<<"$(frame_of "$1")"
    # Twice the centre, so that odd sizes stay whole numbers.
    local dx=$((2 * left + width - screen_width)) dy=$((2 * top + height - screen_height))
    if [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ]; then
        echo centred
    else
        echo "frame at $left,$top size ${width}x$height: centre off by $((dx / 2)),$((dy / 2))"
    fi
}

# Starts the program, waits until its frame is centred (the window manager and the window
# answer at their own pace) and closes it again.
check_centred() {  # name
    (cd "$work" && exec "$program") &
    pid=$!
    local win got=
    win=$(wait_window '^UO - Quorvane V1\.00\.00$')
    for _ in $(seq 25); do
        got=$(centring "$win")
        [ "$got" == centred ] && break
        sleep 0.2
    done
    [ "$got" == centred ] || fail "$1: $got"
    echo "ok: $1"
    "$xhelper" close "$win"
    wait "$pid" || true
    pid=
}

check_centred "centred without a window manager"

HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"
check_centred "frame centred under a window manager"
echo "all centring checks passed"
