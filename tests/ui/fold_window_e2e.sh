#!/usr/bin/env bash
# End-to-end run of quorvane-fold-window on a real X server (started by on_xvfb.sh, no window
# manager), on a sample client folder: the fields filled from brakt.ini, "Check" filling
# the statuses, "Fold" folding the folder byte for byte as quorvane-fold folds a copy, the
# window repainting while the worker folds, a refused kind in its row, "Cancel" in the
# middle of a kind, "Restore backups" with its question answered putting the backups
# back, the diff files of the folder checked and folded as quorvane-fold --diffs folds a
# copy, and the paths chosen in the dialogs saved to brakt.ini.
# With QUORVANE_SHOTS set to a folder, the window is photographed there at start,
# after "Check", in the middle of the fold, after "Fold", with the restore's question and
# after a check of the diff files.
# Usage (under on_xvfb.sh): fold_window_e2e.sh QUORVANE_FOLD_WINDOW QUORVANE_SAMPLE QUORVANE_FOLD XHELPER
set -euo pipefail
program=$1 sample=$2 fold=$3 xhelper=$4
unset QT_QPA_PLATFORM
shots=${QUORVANE_SHOTS:-}

# shellcheck source=e2e_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
failure_shot="$work/../quorvane-fold-e2e-failure.png"
soon_tries=50
# A program stopped in the middle of a fold takes its end once it runs again.
cleanup_more() {
    [ -z "$pid" ] || kill -CONT "$pid" 2>/dev/null || true
}

shot() {  # name
    [ -z "$shots" ] || import -window root "$shots/$1.png"
}

title='^Quorvane Fold$'

# The controls' centres in the window, as laid out at a 13-pixel text height.
edit_patch="300 18" button_patch="540 18" edit_client="300 70" button_client="540 70"
table="280 194" restore_button="56 409" check_button="355 409" fold_button="435 409"
cancel_button="515 409"
gauge_row=371  # a row of the gauge's bar above its text

start() {  # folder [environment...]
    local dir=$1
    shift
    (cd "$dir" && exec env "$@" "$program") &
    pid=$!
    win=$(wait_window "$title")
    sleep 0.5
}
close_window() {
    "$xhelper" close "$win"
    local code=0
    wait "$pid" || code=$?
    pid=
    check "exit code after closing" "$code" 0
}
field_text() {  # x y
    xdotool mousemove --window "$win" "$1" "$2" click 1
    xdotool key ctrl+a ctrl+c
    sleep 0.2
    "$xhelper" clipboard
}
# The table as it copies itself: one line per row. A window that has just woken up may
# not have answered yet: asked again.
table_text() {
    local text
    for _ in $(seq 10); do
        xdotool mousemove --window "$win" $table click 1
        xdotool key ctrl+c
        sleep 0.2
        if text=$("$xhelper" clipboard 2>/dev/null) && [ -n "$text" ]; then
            echo "$text"
            return
        fi
    done
}
# The status cell of a kind's row.
status_of() {  # kind
    table_text | awk -F '\t' -v kind="$1" 'substr($1, 5) == kind { print $4 }'
}
# How many pixels of the gauge's bar are black: the bar's length.
gauge_length() {
    import -window "$win" "$work/gauge.png"
    convert "$work/gauge.png" -crop "541x1+10+$gauge_row" txt:- | grep -c '#000000' || true
}
# Waits for the run to end: every row has its final status (a run asks for every kind
# here), none of them "checking..." or "folding...".
wait_idle() {
    local text
    for _ in $(seq 300); do
        text=$(table_text)
        if [ "$(tail -n +2 <<<"$text" | awk -F '\t' '$4 == "" || $4 ~ /\.\.\.$/' | wc -l)" == 0 ] &&
            [ "$(wc -l <<<"$text")" -gt 1 ]; then
            return
        fi
        sleep 0.2
    done
    fail "the run did not end: $text"
}

# A client folder of the sample whose tile data has three bytes too few (refused), and a
# copy that quorvane-fold folds for comparison.
client="$work/client folder"
"$sample" --client --data-mb 60 "$client" >/dev/null
truncate -s -3 "$client/tiledata.mul"
cp -a "$client" "$work/reference"
"$fold" -q "$work/reference/verdata.mul" "$work/reference" >"$work/reference.out" || true
cp -a "$client" "$work/original"
cp -a "$client" "$work/cancel"
printf '[Custom]\nOVerdata=main.mul\n[Fold]\nPatchFile=%s\nClientFolder=%s\n' \
    "$client/verdata.mul" "$client" >"$work/brakt.ini"
ini_main=$(sed -n '1,2p' "$work/brakt.ini")

start "$work"
check "WM_NAME" "$(xprop -id "$win" WM_NAME)" 'WM_NAME(STRING) = "Quorvane Fold"'
geometry=$(xwininfo -id "$win")
check "client width" "$(awk '/Width:/ {print $2}' <<<"$geometry")" 561
check "client height" "$(awk '/Height:/ {print $2}' <<<"$geometry")" 429
check "icon" "$(xprop -id "$win" _NET_WM_ICON | head -1 | grep -o 'Icon (32 x 32)')" "Icon (32 x 32)"
check_soon "patch file filled" "$client/verdata.mul" field_text $edit_patch
check_soon "client folder filled" "$client" field_text $edit_client
check "art's files and patches" \
    "$(table_text | awk -F '\t' 'substr($1, 5) == "art" { print substr($1, 1, 3), $2, $3 }')" \
    "[x] ArtIdx.mul, ART.MUL 300"
shot fold-qt-at-start
start_length=$(gauge_length)

xdotool mousemove --window "$win" $check_button click 1
wait_idle
check "check: art" "$(status_of art)" "will fold 300 patches"
check "check: tiledata refused" "$(status_of tiledata | cut -c1-9)" "refused: "
check "check: nothing written" "$(ls "$client" | grep -c '\.new$' || true)" 0
shot fold-qt-after-check

# The fold, photographed while the worker is stopped in the middle of the art kind's
# records: the gauge and the kind's name show how far it got.
close_window
start "$work" QUORVANE_STOP_AT=fold-record#40000
xdotool mousemove --window "$win" $fold_button click 1
for _ in $(seq 100); do
    [ "$(ps -o stat= -p "$pid" | cut -c1)" == T ] && break
    sleep 0.1
done
check "stopped mid-fold" "$(ps -o stat= -p "$pid" | cut -c1)" T
mid_length=$(gauge_length)
shot fold-qt-mid-fold
kill -CONT "$pid"
[ "$mid_length" -gt "$start_length" ] && [ "$mid_length" -lt 541 ] ||
    fail "the gauge mid-fold: $mid_length black pixels, at start $start_length"
echo "ok: the gauge moved during the fold ($start_length, then $mid_length of 541 pixels)"
wait_idle
for f in $(ls "$work/reference"); do
    cmp -s "$client/$f" "$work/reference/$f" || fail "$f differs from quorvane-fold's"
done
check "same files as quorvane-fold's" "$(ls "$client")" "$(ls "$work/reference")"
echo "ok: folded byte for byte as quorvane-fold"
# Each row holds quorvane-fold's line for its kind.
while IFS= read -r line; do
    kind=${line%%: *}
    [ "$kind" == other ] && continue
    # The fold's closing line counts the kinds; it is no kind's row.
    [[ "$kind" =~ ^[0-9]+\ kinds?$ ]] && continue
    expected=${line#*: }
    got=$(status_of "$kind")
    [ "$got" == "$expected" ] || fail "$kind's row: got '$got', expected '$expected'"
done < <(awk -v from="$work/reference" -v to="$client" \
    '{ while ((i = index($0, from)) > 0) $0 = substr($0, 1, i - 1) to substr($0, i + length(from)); print }' \
    "$work/reference.out")
echo "ok: every row shows quorvane-fold's line"
check "refused kind in its row" "$(status_of tiledata | cut -c1-9)" "refused: "
shot fold-qt-after-fold
check "the gauge after the fold" "$(gauge_length)" 541

# "Cancel" while the worker is stopped in the middle of the statics: the map stays folded,
# the statics keep their old files and leave no new one, and the kinds after them are
# never started.
close_window
mkdir -p "$work/cancel-start"
printf '[Fold]\nPatchFile=%s\nClientFolder=%s\n' "$work/cancel/verdata.mul" "$work/cancel" \
    >"$work/cancel-start/brakt.ini"
start "$work/cancel-start" QUORVANE_STOP_AT=block#1000
xdotool mousemove --window "$win" $fold_button click 1
for _ in $(seq 100); do
    [ "$(ps -o stat= -p "$pid" | cut -c1)" == T ] && break
    sleep 0.1
done
check "stopped in the statics" "$(ps -o stat= -p "$pid" | cut -c1)" T
xdotool mousemove --window "$win" $cancel_button click 1
kill -CONT "$pid"
wait_idle
check "map folded before the cancel" "$(status_of map | cut -c1-7)" "folded "
check "statics cancelled" "$(status_of statics)" "cancelled, its files unchanged"
check "art not started" "$(status_of art)" "not started"
cmp -s "$work/cancel/Map0.mul" "$work/reference/Map0.mul" || fail "the map is not folded"
for f in STAIDX0.MUL statics0.mul ArtIdx.mul ART.MUL; do
    cmp -s "$work/cancel/$f" "$work/original/$f" || fail "$f changed"
done
check "no new file left" "$(ls "$work/cancel" | grep -c '\.new$' || true)" 0
echo "ok: the cancelled kind kept its old files"
shot fold-qt-after-cancel
close_window

# "Restore backups" in a folder whose art and sound quorvane-fold folded with backups:
# the question names the four backups, "Yes" puts them back.
small="$work/small"
"$sample" --client --diffs --blocks 8192 --data-mb 1 "$small" >/dev/null
cp -a "$small" "$work/small-original"
"$fold" -q --backup --only art,sound "$small/verdata.mul" "$small" >/dev/null
check "backups made" "$(ls "$small" | grep -c '\.bak$')" 4
mkdir -p "$work/small-start"
printf '[Fold]\nPatchFile=%s\nClientFolder=%s\n' "$small/verdata.mul" "$small" \
    >"$work/small-start/brakt.ini"
start "$work/small-start"
check_soon "client folder filled" "$small" field_text $edit_client
xdotool mousemove --window "$win" $restore_button click 1
box=$(wait_window '^Restore backups$')
sleep 0.5
shot fold-qt-restore-confirm
xdotool windowfocus --sync "$box" key alt+y
gone '^Restore backups$'
check_backups_restored

# The diff files of the same folder: the rows are the facets' kinds; "Check" fills their
# statuses and "Fold" folds them as quorvane-fold --diffs folds a copy.
cp -a "$small" "$work/small-reference"
"$fold" -q --diffs "$work/small-reference" >/dev/null
printf '[Fold]\nClientFolder=%s\nDiffs=1\n' "$small" >"$work/small-start/brakt.ini"
start "$work/small-start"
check_soon "the facets' rows" "facet 0 map facet 0 statics facet 1 map facet 1 statics facet 2 map facet 2 statics" \
    eval 'table_text | tail -n +2 | cut -f1 | cut -c5- | tr "\n" " " | sed "s/ $//"'
xdotool mousemove --window "$win" $check_button click 1
wait_idle
check "check: facet 2 map" "$(status_of 'facet 2 map' | cut -c1-10)" "will fold "
shot fold-qt-diffs-after-check
xdotool mousemove --window "$win" $fold_button click 1
check_diffs_folded quorvane-fold
start "$work"

# The dialogs: a typed folder and a typed file name are taken, and saved.
chosen="$work/reference"
xdotool mousemove --window "$win" $button_client click 1
dialog=$(wait_window '^Find Directory$|^Select folder$|Directory')
dialog_name=$(xdotool getwindowname "$dialog")
xdotool windowfocus --sync "$dialog" key ctrl+a
xdotool type --delay 20 "$chosen"
xdotool key Return
gone "^$dialog_name\$"
check_soon "client folder chosen" "$chosen" field_text $edit_client
xdotool mousemove --window "$win" $button_patch click 1
dialog=$(wait_window '^Open$')
xdotool windowfocus --sync "$dialog" type --delay 20 "$chosen/verdata.mul"
xdotool key Return
gone '^Open$'
check_soon "patch file chosen" "$chosen/verdata.mul" field_text $edit_patch
close_window
check "saved to brakt.ini" "$(sed -n '/^\[Fold\]/,$p' "$work/brakt.ini")" \
    "[Fold]
PatchFile=$chosen/verdata.mul
ClientFolder=$chosen"
check "the main window's section untouched" "$(sed -n '1,2p' "$work/brakt.ini")" "$ini_main"
echo "all end-to-end checks of the fold's window passed"
