#!/usr/bin/env bash
# The Windows file layer watched at the Linux system calls that wine makes for it: the
# Windows quorvane-convert under wine, with the Linux build's call-recording library
# (tests/reliability/syscall_shim.cpp) preloaded into it and into the wine server it
# starts, which opens and renames the files on its behalf. Checked per named file, as the
# Linux suite's Syscalls tests check the POSIX layer:
#   - a run from leftover new files longer than its output gives exactly the Linux
#     converter's files (each leftover emptied);
#   - each new file flushed by a call that began after its last write returned and ended
#     before the first rename began, and the folder flushed after the second rename;
#   - a flush of the new index that fails with EIO: "Cannot flush file <new index> to
#     disk (...)", exit 1, no rename, the old files unchanged.
# Usage: syscalls_wine.sh LINUX_BUILD WINDOWS_BUILD wine32|wine64
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: syscalls_wine.sh LINUX_BUILD WINDOWS_BUILD wine32|wine64" >&2
    exit 2
fi
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
loader=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
wine_env=$root/scripts/wine-env
shim=$linux/tests/reliability/libsyscall_shim.so
exe=$windows/cli/quorvane-convert.exe
name=$(basename "$windows")

# The folder by its real path: the library names a descriptor it did not open by the path
# the system gives, which is the real one.
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "syscalls_wine ($name): $*" >&2
    status=1
}
ok() { echo "syscalls_wine ($name): ok: $*"; }

windows_path() {  # wine's drive Z: is the root of the Unix tree
    printf 'Z:%s' "${1//\//\\}"
}

# The wine server must start with the library preloaded: wait until no server of the
# prefix runs.
eval "$("$wine_env" --print)"
"$wine_env" --init
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$server" -w 2>/dev/null || true

"$linux/tools/quorvane-sample" --seed 11 --data-mb 1 "$work/sample" >/dev/null
mkdir "$work/expected"
cp "$work/sample"/*.mul "$work/expected/"
"$linux/cli/quorvane-convert" --quiet "$work/expected/verdata.mul" "$work/expected/staidx0.mul" \
    "$work/expected/statics0.mul" >/dev/null

# run DIR [FAILING_PATH]: the Windows converter on DIR's three files, its calls logged to
# DIR.log; stdout and stderr in DIR.out and DIR.err; returns its exit status.
run() {
    local dir=$1 failing=${2:-}
    local code=0
    env QUORVANE_SYSCALL_LOG="$dir.log" ${failing:+QUORVANE_SYSCALL_FAIL_FLUSH="$failing"} \
        LD_PRELOAD="$shim" "$wine_env" "$loader" "$exe" --quiet \
        "$(windows_path "$dir/verdata.mul")" "$(windows_path "$dir/staidx0.mul")" \
        "$(windows_path "$dir/statics0.mul")" >"$dir.out" 2>"$dir.err" || code=$?
    "$server" -w 2>/dev/null || true
    return $code
}

# The log's lines for the run's own files, as "start end call name folder": each path
# cut to its name and its folder's real path (the wine server names them through the
# prefix's dosdevices link, the program by their real paths).
calls() {
    awk -F'\t' -v dir="$2" -v prefix="$WINEPREFIX/dosdevices/z:" '
        function norm(p) { if (index(p, prefix) == 1) p = substr(p, length(prefix) + 1); return p }
        {
            p = norm($5)
            if (p == dir) { print $1, $2, $3, ".", "folder"; next }
            n = split(p, part, "/")
            folder = substr(p, 1, length(p) - length(part[n]) - 1)
            if (folder == dir && $7 !~ /^-/) print $1, $2, $3, part[n], "file"
        }' "$1"
}

# A run from leftover new files 1,000 bytes longer than the output.
dir=$work/run
mkdir "$dir"
cp "$work/sample"/*.mul "$dir/"
for f in staidx0 statics0; do
    head -c $(($(stat -c %s "$work/expected/$f.mul") + 1000)) /dev/urandom >"$dir/$f.new"
done
if run "$dir"; then
    for f in staidx0.mul statics0.mul; do
        cmp -s "$dir/$f" "$work/expected/$f" && ok "$f as the Linux converter's, no leftover tail" ||
            fail "$f differs from the Linux converter's"
    done
    [ -e "$dir/staidx0.new" ] || [ -e "$dir/statics0.new" ] && fail "a new file was left behind"
    calls "$dir.log" "$dir" >"$work/calls"
    # The first rename's start and the second's end.
    read -r first_rename last_rename < <(awk '$3 == "rename" && ($4 == "staidx0.new" || $4 == "statics0.new") {
        if (first == "" || $1 < first) first = $1; if ($2 > last) last = $2; n++ }
        END { if (n == 2) print first, last; else print "none none" }' "$work/calls")
    if [ "$first_rename" = none ]; then
        fail "the log does not hold the two renames"
    else
        ok "both new files renamed into place"
        for f in staidx0.new statics0.new; do
            # The last write's end, then a flush that began after it and ended before the
            # first rename.
            verdict=$(awk -v f="$f" -v rename="$first_rename" '
                $4 == f && ($3 == "write" || $3 == "pwrite") && $2 > last { last = $2 }
                $4 == f && ($3 == "fsync" || $3 == "fdatasync") { start[++n] = $1; end[n] = $2 }
                END {
                    if (last == "") { print "no write"; exit }
                    for (i = 1; i <= n; i++) if (start[i] > last && end[i] < rename) { print "ok"; exit }
                    print "no flush between its last write and the first rename"
                }' "$work/calls")
            [ "$verdict" = ok ] && ok "$f flushed after its last write, before either rename" ||
                fail "$f: $verdict"
        done
        awk -v after="$last_rename" '$5 == "folder" && $3 == "fsync" && $1 > after { found = 1 }
            END { exit !found }' "$work/calls" && ok "the folder flushed after the second rename" ||
            fail "no flush of the folder after the second rename"
    fi
else
    fail "the run failed: $(cat "$dir.err")"
fi

# Every flush of the new index failing with EIO.
dir=$work/failing
mkdir "$dir"
cp "$work/sample"/*.mul "$dir/"
code=0
run "$dir" "$dir/staidx0.new" || code=$?
expected="Cannot flush file $(windows_path "$dir/staidx0.new") to disk ("
if [ $code = 1 ] && grep -qF "$expected" "$dir.err"; then
    ok "a failing flush: exit 1, \"$expected...\""
else
    fail "a failing flush: exit $code, stderr: $(cat "$dir.err")"
fi
calls "$dir.log" "$dir" | awk '$3 == "rename" && $4 ~ /^stat/ { found = 1 } END { exit found }' &&
    ok "a failing flush: no rename" || fail "a failing flush: a file was renamed"
for f in verdata.mul staidx0.mul statics0.mul; do
    cmp -s "$dir/$f" "$work/sample/$f" || fail "a failing flush: $f changed"
done
exit $status
