#!/usr/bin/env bash
# Runs COMMAND on an X server of its own: on_xvfb.sh COMMAND...
# The server (Xvfb, screen 1024x768x24, no TCP) takes the first free display itself
# (-displayfd) and says which, so runs started at the same moment, by this suite or any
# other on the machine, never pick the same one, as xvfb-run -a may. Its clients need the
# cookie of its own authority file. The server ends with the command, whose exit code is
# this script's.
set -uo pipefail
dir=$(mktemp -d) || exit 1
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file, whatever display an entry names.
touch "$dir/server" "$dir/client"
xauth -q -f "$dir/server" add :0 . "$cookie" || exit 1
Xvfb -displayfd 3 -auth "$dir/server" -nolisten tcp -screen 0 1024x768x24 \
    3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
for _ in $(seq 300); do
    display=$(head -n 1 "$dir/display" 2>/dev/null)
    [ -n "$display" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [ -z "${display:-}" ]; then
    echo "on_xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
export DISPLAY=:$display XAUTHORITY=$dir/client
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie" || exit 1
"$@"
exit $?
