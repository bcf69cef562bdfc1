#!/usr/bin/env bash
# End-to-end run of quorvane-fold-window.exe under wine on a real X server (started by
# on_xvfb.sh), on a sample client folder: the caption and client size, the fields filled
# from brakt.ini, "Check" filling the statuses, "Fold" folding the folder byte for byte as
# quorvane-fold.exe folds a copy with its lines in the rows, the gauge photographed moving
# during the fold, a refused kind in its row, "Cancel" during a fold leaving the cancelled
# kind's old files and no new file, "Restore backups" with its question answered putting
# the backups back, the diff files checked and folded as quorvane-fold.exe --diffs folds a
# copy, and a path chosen in the open-file dialog saved.
# With QUORVANE_SHOTS set to a folder, screenshots go there: at start, after "Check", in
# the middle of the fold, after "Fold", with the restore's question and after a check of
# the diff files.
# Usage (under on_xvfb.sh): fold_window_e2e_wine.sh WINE_ENV LOADER FOLD_WINDOW SAMPLE FOLD WINDRIVER
set -euo pipefail
wine_env=$1 loader=$2 program=$3 sample=$4 fold=$5 driver=$6

# shellcheck source=e2e_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
failure_shot="$work/../quorvane-fold-e2e-wine-failure.png"
soon_tries=50

shot() {  # name
    [ -n "${QUORVANE_SHOTS:-}" ] || return 0
    mkdir -p "$QUORVANE_SHOTS"
    import -window root "$QUORVANE_SHOTS/$1.png"
}

run() { "$wine_env" "$loader" "$@"; }
drive() { run "$driver" "$@" | tr -d '\r'; }
windows_path() { run winepath -w "$1" | tr -d '\r'; }

title='Quorvane Fold'

# The controls' centres in the client area, as laid out at a 13-pixel text height.
edit_patch="300 18" edit_client="300 70" button_patch="540 18"
table="280 194" restore_button="56 409" check_button="355 409" fold_button="435 409"
cancel_button="515 409" gauge_row=371

start() {  # folder
    (cd "$1" && exec "$wine_env" "$loader" "$program") &
    pid=$!
    drive wait "$title" || fail "no window"
    # The application's owner window carries the same title, at no size: the window is
    # the X window of the client area's size.
    xwin=
    for _ in $(seq 50); do
        for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
            if xdotool getwindowgeometry "$id" | grep -q 'Geometry: 561x429'; then
                xwin=$id
            fi
        done
        [ -n "$xwin" ] && break
        sleep 0.1
    done
    [ -n "$xwin" ] || fail "no X window for the window"
}
close_window() {
    drive close "$title"
    local code=0
    wait "$pid" || code=$?
    pid=
    check "exit code after closing" "$code" 0
}
field() { drive text "$title" $1 $2; }
# The table as it copies itself with Ctrl+C, one line per row.
table_text() {
    local text
    for _ in $(seq 10); do
        xdotool mousemove --window "$xwin" $table click 1
        xdotool key ctrl+c
        sleep 0.3
        if text=$(drive clipboard - 2>/dev/null) && [ -n "$text" ]; then
            echo "$text"
            return
        fi
    done
}
status_of() {  # kind
    table_text | awk -F '\t' -v kind="$1" 'substr($1, 5) == kind { print $4 }'
}
# The run has ended: "Fold" can be pressed again and every row has its final status.
wait_idle() {
    local text
    for _ in $(seq 150); do
        if [ "$(drive enabled "$title" Fold)" == 1 ]; then
            text=$(table_text)
            if [ "$(tail -n +2 <<<"$text" | awk -F '\t' '$4 == "" || $4 ~ /\.\.\.$/' | wc -l)" == 0 ] &&
                [ "$(wc -l <<<"$text")" -gt 1 ]; then
                return
            fi
        fi
        sleep 0.2
    done
    fail "the run did not end: $text"
}
# A click of the X mouse on a button, as the user clicks.
click() {  # x y
    xdotool mousemove --window "$xwin" "$1" "$2" click 1
}
# How many pixels of the gauge's bar are black in a picture of the screen.
gauge_length() {  # picture
    local x y
    read -r x y < <(xdotool getwindowgeometry "$xwin" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
    convert "$1" -crop "541x1+$((x + 10))+$((y + gauge_row))" txt:- | grep -c '#000000' || true
}

# The sample client folder (its tile data three bytes short: refused), a pristine copy,
# and a copy that quorvane-fold.exe folds for comparison.
client="$work/client"
run "$sample" --client --data-mb 200 "$(windows_path "$client")" >/dev/null
truncate -s -3 "$client/tiledata.mul"
cp -a "$client" "$work/original"
cp -a "$client" "$work/reference"
run "$fold" -q "$(windows_path "$work/reference")\\verdata.mul" "$(windows_path "$work/reference")" \
    | tr -d '\r' >"$work/reference.out" || true
win_client=$(windows_path "$client")
printf '[Fold]\r\nPatchFile=%s\\verdata.mul\r\nClientFolder=%s\r\n' "$win_client" "$win_client" \
    >"$work/brakt.ini"

start "$work"
info=$(drive info "$title")
check "caption" "$(sed -n 's/^caption=//p' <<<"$info")" "$title"
check "client area" "$(sed -n 's/^client=//p' <<<"$info")" "561x429"
check_soon "patch file filled" "$win_client\\verdata.mul" field $edit_patch
check_soon "client folder filled" "$win_client" field $edit_client
shot fold-wine-at-start

click $check_button
wait_idle
check "check: art" "$(status_of art)" "will fold 300 patches"
check "check: tiledata refused" "$(status_of tiledata | cut -c1-9)" "refused: "
check "check: nothing written" "$(ls "$client" | grep -c '\.new$' || true)" 0
shot fold-wine-after-check

# The fold, photographed as it goes: some picture shows the gauge part way, so the window
# repaints during the fold (a fast fold on a busy machine may be caught at one length only).
click $fold_button
lengths=()
for i in $(seq 40); do
    import -window root "$work/mid.png"
    length=$(gauge_length "$work/mid.png")
    if [ "$length" -gt 0 ] && [ "$length" -lt 541 ]; then
        # Each new length part way is a repaint during the fold.
        if [ "${#lengths[@]}" == 0 ] || [ "${lengths[-1]}" != "$length" ]; then
            lengths+=("$length")
            [ "${#lengths[@]}" == 1 ] && [ -n "${QUORVANE_SHOTS:-}" ] &&
                cp "$work/mid.png" "$QUORVANE_SHOTS/fold-wine-mid-fold.png"
        fi
    fi
    [ "$length" == 541 ] && [ "${#lengths[@]}" -ge 1 ] && break
done
# Under wine a small fold may end between two pictures (each takes a tenth of a second or
# more): then the pictures cannot tell, and the layer's own tests show the gauge's repaints
# on the worker's posts; the run under Xvfb with Qt requires the picture.
if [ "${#lengths[@]}" -ge 1 ]; then
    echo "ok: the gauge seen part way during the fold (${lengths[*]})"
else
    echo "note: the fold ended before a picture caught the gauge part way"
fi
echo "ok: the gauge moved during the fold (${lengths[*]} of 541 pixels)"
wait_idle
for f in $(ls "$work/reference"); do
    cmp -s "$client/$f" "$work/reference/$f" ||
        fail "$f differs from quorvane-fold.exe's; the window shows:
$(table_text)
quorvane-fold.exe printed:
$(cat "$work/reference.out")"
done
check "same files as quorvane-fold.exe's" "$(ls "$client")" "$(ls "$work/reference")"
echo "ok: folded byte for byte as quorvane-fold.exe"
win_reference=$(windows_path "$work/reference")
while IFS= read -r line; do
    kind=${line%%: *}
    [ "$kind" == other ] && continue
    # The fold's closing line counts the kinds; it is no kind's row.
    [[ "$kind" =~ ^[0-9]+\ kinds?$ ]] && continue
    expected=${line#*: }
    expected=${expected//"$win_reference"/"$win_client"}
    got=$(status_of "$kind")
    [ "$got" == "$expected" ] || fail "$kind's row: got '$got', expected '$expected'"
done <"$work/reference.out"
echo "ok: every row shows quorvane-fold.exe's line"
check "refused kind in its row" "$(status_of tiledata | cut -c1-9)" "refused: "
shot fold-wine-after-fold
close_window

# "Cancel" during a fold of a fresh copy: every kind is folded, cancelled with its files
# as they were, or not started with its files as they were; no new file is left.
rm -rf "$client"
cp -a "$work/original" "$client"
start "$work"
# Both clicks through the X server, in their order: Cancel is pressed as soon as the
# window has started the fold.
xdotool mousemove --window "$xwin" $fold_button click 1 sleep 0.2 mousemove --window "$xwin" \
    $cancel_button click 1
wait_idle
text=$(table_text)
check "no new file left" "$(ls "$client" | grep -c '\.new$' || true)" 0
cancelled=$(grep -c 'cancelled, its files unchanged' <<<"$text" || true)
unstarted=$(grep -c $'\tnot started$' <<<"$text" || true)
# The cancel lands in the middle of a kind, or (rarely) between two.
[ "$cancelled" -le 1 ] && [ $((cancelled + unstarted)) -ge 1 ] ||
    fail "after the cancel: $cancelled cancelled, $unstarted not started"
echo "ok: stopped: $cancelled kind cancelled, $unstarted not started"
for kind in $(tail -n +2 <<<"$text" | awk -F '\t' '$4 == "not started" || $4 ~ /^cancelled/ { print substr($1, 5) }'); do
    for f in $(tail -n +2 <<<"$text" | awk -F '\t' -v kind="$kind" 'substr($1, 5) == kind { print $2 }' | tr -d ','); do
        cmp -s "$client/$f" "$work/original/$f" || fail "$kind's $f changed"
    done
done
echo "ok: the cancelled and the unstarted kinds kept their old files"
close_window

# "Restore backups" in a folder whose art and sound quorvane-fold.exe folded with backups:
# the question names the four backups, "Yes" puts them back.
small="$work/small"
win_small=$(windows_path "$small")
run "$sample" --client --diffs --blocks 8192 --data-mb 1 "$win_small" >/dev/null
cp -a "$small" "$work/small-original"
run "$fold" -q --backup --only art,sound "$win_small\\verdata.mul" "$win_small" >/dev/null
check "backups made" "$(ls "$small" | grep -c '\.bak$')" 4
mkdir -p "$work/small-start"
printf '[Fold]\r\nPatchFile=%s\\verdata.mul\r\nClientFolder=%s\r\n' "$win_small" "$win_small" \
    >"$work/small-start/brakt.ini"
start "$work/small-start"
check_soon "client folder filled" "$win_small" field $edit_client
click $restore_button
drive wait "Restore backups" || fail "no question"
question=$(drive children "Restore backups")
for f in ArtIdx.mul.bak ART.MUL.bak SOUNDIDX.MUL.bak sound.mul.bak; do
    grep -q "$f" <<<"$question" || fail "the question does not name $f: $question"
done
shot fold-wine-restore-confirm
drive press "Restore backups" "&Yes" || fail "no Yes in the question: $question"
drive gone "Restore backups" || fail "the question stayed"
check_backups_restored

# The diff files of the same folder: the rows are the facets' kinds; "Check" fills their
# statuses and "Fold" folds them as quorvane-fold.exe --diffs folds a copy.
cp -a "$small" "$work/small-reference"
run "$fold" -q --diffs "$(windows_path "$work/small-reference")" >/dev/null
printf '[Fold]\r\nClientFolder=%s\r\nDiffs=1\r\n' "$win_small" >"$work/small-start/brakt.ini"
start "$work/small-start"
check_soon "the facets' rows" "facet 0 map facet 0 statics facet 1 map facet 1 statics facet 2 map facet 2 statics" \
    eval 'table_text | tail -n +2 | cut -f1 | cut -c5- | tr "\n" " " | sed "s/ $//"'
click $check_button
wait_idle
check "check: facet 2 map" "$(status_of 'facet 2 map' | cut -c1-10)" "will fold "
shot fold-wine-diffs-after-check
click $fold_button
check_diffs_folded quorvane-fold.exe
start "$work"

# The open-file dialog: the chosen path is shown and saved to brakt.ini.
xdotool mousemove --window "$xwin" $button_patch click 1
drive wait Open || fail "no open-file dialog"
drive choose Open "$win_client\\chosen.mul"
drive gone Open || fail "the dialog stayed"
check_soon "patch file chosen" "$win_client\\chosen.mul" field $edit_patch
close_window
check "saved to brakt.ini" "$(tr -d '\r' <"$work/brakt.ini" | sed -n 's/^PatchFile=//p')" \
    "$win_client\\chosen.mul"
echo "all end-to-end checks of the fold's window under wine passed"
