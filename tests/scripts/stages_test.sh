#!/usr/bin/env bash
# The stages and the verdict of scripts/test (scripts/stages.bash) on stand-in stages that
# write what ctest, the fuzzers and the check scripts print: the verdict's lines, the
# stages named by FAIL, the ctest counts summed on the last line, the exit status, a
# stage stopped at its first failing command, and a stage skipped when one it needs
# counted nothing.
# Usage: stages_test.sh [STAGES_BASH]   (default: this tree's scripts/stages.bash)
set -euo pipefail
library=${1:-$(cd "$(dirname "$0")/../.." && pwd)/scripts/stages.bash}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# scenario NAME STATUS EXPECTED SCRIPT: runs SCRIPT (stage calls, then verdict) in a bash
# that sourced the library and the stand-ins below, and compares the verdict block (from
# "== verdict" on, the seconds as "T") and the exit status.
scenario() {
    local name=$1 status=$2 expected=$3 script=$4 got=0
    rm -rf "$work/logs"
    STAGE_LOGS="$work/logs" bash -c "set -euo pipefail
        source '$library'
        source '$work/fakes'
        $script" >"$work/out" 2>&1 || got=$?
    local verdict
    verdict=$(sed -n '/^== verdict$/,$p' "$work/out" | sed -E 's/ [ 0-9]{5}[0-9] s( |$)/      T s\1/')
    if [ "$got" = "$status" ] && [ "$verdict" == "$expected" ]; then
        echo "ok: $name"
    else
        echo "FAIL: $name: exit $got (expected $status); output:" >&2
        sed 's/^/    /' "$work/out" >&2
        diff <(echo "$expected") <(echo "$verdict") | sed 's/^/    /' >&2 || true
        failures=$((failures + 1))
    fi
}

cat >"$work/fakes" <<'FAKES'
# ctest's summary for PASSED of TOTAL, failing unless every test passed.
ctest_run() {
    echo "Test project /somewhere" >>"$STAGE_LOG"
    echo "$(($1 * 100 / $2))% tests passed, $(($2 - $1)) tests failed out of $2" >>"$STAGE_LOG"
    [ "$1" = "$2" ]
}
# A build that fails before ctest runs; the line after it must not be reached.
build_fails() {
    echo "ninja: build stopped: subcommand failed."
    false
    echo "100% tests passed, 0 tests failed out of 1" >>"$STAGE_LOG"
}
# libFuzzer's last line for each target that ran out its time, scripts/fuzz-smoke's line
# for one that crashed.
fuzz_run() {
    local t
    for t in $1; do echo "Done 1234 runs in 61 second(s)" >>"$STAGE_LOG"; done
    for t in $2; do
        echo "fuzz-smoke: ${t}_fuzzer failed; its input is in build/fuzz/artifacts/" >>"$STAGE_LOG"
        return 1
    done
}
checks_run() {
    printf '%s\n' "ok: lintian: no errors or warnings" "    a lintian line" \
        "ok: the .deb's files" "$@" >>"$STAGE_LOG"
    [ $# -eq 0 ]
}
same_output_run() {
    echo "same_output: --seed 5 --data-mb 8: 0123456789abcdef  0123456789abcdef on linux, win32 and win64 (2782 blocks patched)" >>"$STAGE_LOG"
    echo "$@" >>"$STAGE_LOG"
}
syscalls_run() {
    printf '%s\n' "syscalls_wine (convert): ok: the folder flushed after the second rename" \
        "syscalls_wine (fold): ok: a failing flush: exit 1" "$@" >>"$STAGE_LOG"
}
FAKES

scenario "every stage passes" 0 "\
== verdict
debug          passed  12 tests passed, 0 failed             T s
fuzz           passed  3 targets passed, 0 failed            T s
same-output    passed  1 samples passed, 0 failed            T s
wine syscalls  passed  2 checks passed, 0 failed             T s
packages       passed  2 checks passed, 0 failed             T s
PASS
12 passed, 0 failed" '
stage debug count_ctest - ctest_run 12 12
stage fuzz count_fuzz - fuzz_run "patch statics fold" ""
stage same-output count_same_output debug same_output_run
stage "wine syscalls" count_syscalls debug syscalls_run
stage packages count_checks - checks_run
verdict'

scenario "failed tests: the stage named, the later stages run, the counts summed" 1 "\
== verdict
debug          passed  12 tests passed, 0 failed             T s
asan           FAIL    9 tests passed, 3 failed              T s  (exit 1)
win64          passed  40 tests passed, 0 failed             T s
same-output    passed  1 samples passed, 0 failed            T s
FAIL: asan
61 passed, 3 failed" '
stage debug count_ctest - ctest_run 12 12
stage asan count_ctest - ctest_run 9 12
stage win64 count_ctest - ctest_run 40 40
stage same-output count_same_output debug,asan same_output_run
verdict'

scenario "a build that fails: its stage stops there, the stages needing it are skipped" 1 "\
== verdict
debug          passed  12 tests passed, 0 failed             T s
win32          FAIL    nothing counted                       T s  (exit 1)
win64          passed  40 tests passed, 0 failed             T s
same-output    skipped needs win32
wine syscalls  passed  2 checks passed, 0 failed             T s
FAIL: win32
52 passed, 0 failed" '
stage debug count_ctest - ctest_run 12 12
stage win32 count_ctest - build_fails
stage win64 count_ctest - ctest_run 40 40
stage same-output count_same_output debug,win32,win64 same_output_run
stage "wine syscalls" count_syscalls debug,win64 syscalls_run
verdict'

scenario "failures of the fuzzers and the checks counted, and failing their stages" 1 "\
== verdict
fuzz           FAIL    1 targets passed, 1 failed            T s  (exit 1)
same-output    FAIL    1 samples passed, 1 failed            T s  (exit 0)
wine syscalls  FAIL    2 checks passed, 1 failed             T s  (exit 0)
packages       FAIL    2 checks passed, 2 failed             T s  (exit 1)
FAIL: fuzz, same-output, wine syscalls, packages
0 passed, 0 failed" '
stage fuzz count_fuzz - fuzz_run patch statics
stage same-output count_same_output - same_output_run "same_output: win32 differs from linux in counts for sample --seed 6"
stage "wine syscalls" count_syscalls - syscalls_run "syscalls_wine (convert): a failing flush: exit 0, stderr: "
stage packages count_checks - checks_run "FAIL: the tarball'"'"'s files" "FAIL: win32: the programs"
verdict'

scenario "a stage whose needed stage was skipped is skipped too" 1 "\
== verdict
win64          FAIL    nothing counted                       T s  (exit 1)
wine syscalls  skipped needs win64
packages       skipped needs wine syscalls
FAIL: win64
0 passed, 0 failed" '
stage win64 count_ctest - build_fails
stage "wine syscalls" count_syscalls win64 syscalls_run
stage packages count_checks "wine syscalls" checks_run
verdict'

# Each stage's log holds what it counted, by the stage's name.
STAGE_LOGS="$work/logs" bash -c "source '$library'; source '$work/fakes'
    stage 'wine syscalls' count_syscalls - syscalls_run" >/dev/null
if [ "$(cat "$work/logs/wine-syscalls.log")" == "$(printf '%s\n' \
    "syscalls_wine (convert): ok: the folder flushed after the second rename" \
    "syscalls_wine (fold): ok: a failing flush: exit 1")" ]; then
    echo "ok: the stage's log"
else
    echo "FAIL: the stage's log: $(cat "$work/logs/wine-syscalls.log" 2>&1)" >&2
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "stages_test: $failures cases failed" >&2
    exit 1
fi
echo "stages_test: every case as expected"
