# shellcheck shell=bash
# The helpers that the window's end-to-end scripts share; each sources this file first:
#   . "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
# It makes $work, a fresh folder removed at exit together with the program still running
# as $pid (a script adds its own clean-up in cleanup_more), and gives fail, check,
# check_soon, wait_window and gone. With failure_shot set to a path, fail saves a
# screenshot of the whole screen there; check_soon asks soon_tries times, 0.2 s apart.

work=$(mktemp -d)
pid=
failure_shot=
soon_tries=25

cleanup_more() { :; }
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    cleanup_more
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "$failure_shot" ]; then
        import -window root "$failure_shot" 2>/dev/null || true
    fi
    exit 1
}

check() {  # what actual expected
    [ "$2" == "$3" ] || fail "$1: got '$2', expected '$3'"
    echo "ok: $1"
}

# Like check, but runs the command again until it gives the expected text: the window
# answers keys and clicks at its own pace, more slowly on a loaded machine.
check_soon() {  # name expected command...
    local name=$1 expected=$2 got=
    shift 2
    for _ in $(seq "$soon_tries"); do
        got=$("$@" 2>/dev/null || true)
        [ "$got" == "$expected" ] && { echo "ok: $name"; return; }
        sleep 0.2
    done
    fail "$name: got '$got', expected '$expected'"
}

# The id of the visible X window whose WM_NAME matches the pattern, waiting for it.
wait_window() {  # pattern
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    fail "no window named $1"
}

# Waits until no visible X window's WM_NAME matches the pattern.
gone() {  # pattern
    for _ in $(seq 50); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window $1 still there"
}

# The fold's window, after "Yes" to "Restore backups" in the folder $small, whose files
# before its fold with backups are in $work/small-original: once the run ends, art is
# restored, the map has no backup, every file has its old bytes again and no backup is
# left; then the window is closed. Calls the script's wait_idle, status_of and close_window.
check_backups_restored() {
    wait_idle
    check "art restored" "$(status_of art | cut -c1-9)" "restored "
    check "map has no backup" "$(status_of map)" "no backup"
    for f in $(ls "$work/small-original"); do
        cmp -s "$small/$f" "$work/small-original/$f" || fail "$f is not its backup's bytes"
    done
    check "no backup left" "$(ls "$small" | grep -c '\.bak$' || true)" 0
    echo "ok: the backups put back through the question"
    close_window
}

# The fold's window, after "Fold" of the diff files of $small: once the run ends, every file
# is as in $work/small-reference, which the program named folded with --diffs, and facet 0's
# map says it folded; then the window is closed. Calls the script's wait_idle, status_of and
# close_window.
check_diffs_folded() {  # program
    wait_idle
    for f in $(ls "$work/small-reference"); do
        cmp -s "$small/$f" "$work/small-reference/$f" || fail "$f differs from $1 --diffs'"
    done
    check "facet 0 map folded" "$(status_of 'facet 0 map' | cut -c1-7)" "folded "
    echo "ok: the diff files folded byte for byte as $1 --diffs"
    close_window
}
