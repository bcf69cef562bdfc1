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
