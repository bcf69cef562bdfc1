# The stages of scripts/test and the verdict at their end, sourced by it.
#
#   stage NAME COUNTER NEEDS COMMAND...
# runs COMMAND (a function or program, under set -e in a subshell of its own) as the stage
# NAME, with STAGE_LOG naming the stage's log file, which it fills with what is to be
# counted. COUNTER (count_ctest, count_fuzz, ...) then reads the log and prints
# "PASSED FAILED UNIT", or nothing where nothing was counted. NEEDS is a comma-separated
# list of stages whose results this one uses (or -): where one of them counted nothing
# (it failed before its tests ran, or was skipped), this stage is skipped. A stage fails
# when its command fails or its log counts a failure.
#   verdict
# prints one line per stage with its count and time, then PASS or "FAIL: " and the stages
# that failed, then "N passed, N failed" summing the ctest counts; returns 1
# unless every stage passed. A stage is skipped only after one it needs failed, which the
# FAIL line names.
#
# STAGE_LOGS is the folder of the logs (build/test-logs unless set).

STAGE_LOGS=${STAGE_LOGS:-build/test-logs}
stage_names=()
declare -A stage_result stage_count stage_time stage_note
ctest_passed=0
ctest_failed=0

# The log file of the stage $1.
stage_log() {
    echo "$STAGE_LOGS/${1// /-}.log"
}

stage() {
    local name=$1 counter=$2 needs=$3
    shift 3
    stage_names+=("$name")
    local need list
    IFS=, read -ra list <<<"$needs"
    for need in "${list[@]}"; do
        [ "$need" = - ] && continue
        if [ -z "${stage_count[$need]:-}" ]; then
            stage_result[$name]=skipped
            stage_note[$name]="needs $need"
            echo "== $name: skipped, it needs $need"
            return 0
        fi
    done
    echo "== $name"
    mkdir -p "$STAGE_LOGS"
    local log status=0 start=$SECONDS
    log=$(stage_log "$name")
    : >"$log"
    set +e
    (
        set -e
        export STAGE_LOG=$log
        "$@"
    )
    status=$?
    set -e
    stage_time[$name]=$((SECONDS - start))
    stage_count[$name]=$("$counter" "$log")
    local counts=(0 0)
    [ -z "${stage_count[$name]}" ] || read -ra counts <<<"${stage_count[$name]}"
    if [ "$counter" = count_ctest ]; then
        ctest_passed=$((ctest_passed + counts[0]))
        ctest_failed=$((ctest_failed + counts[1]))
    fi
    # A failure counted fails the stage even where its command said it succeeded.
    if [ "$status" -ne 0 ]; then
        stage_result[$name]=FAIL
        stage_note[$name]="exit $status"
    elif [ "${counts[1]}" -ne 0 ]; then
        stage_result[$name]=FAIL
        stage_note[$name]="exit 0"
    else
        stage_result[$name]=passed
    fi
    return 0
}

# Counts of the log $1: lines matching the extended regular expression $3 passed, of $4
# failed, each in the unit $2; nothing where neither matched.
count_lines() {
    awk -v unit="$2" -v pass="$3" -v fail="$4" '
        $0 ~ pass { p++; next }
        $0 ~ fail { f++ }
        END { if (p + f > 0) printf "%d %d %s\n", p, f, unit }' "$1"
}

# ctest's summary lines: "100% tests passed, 0 tests failed out of 42".
count_ctest() {
    awk 'match($0, /tests passed, [0-9]+ tests? failed out of [0-9]+/) {
            split(substr($0, RSTART, RLENGTH), w, " ")
            failed += w[3]; total += w[8]; seen = 1
         }
         END { if (seen) printf "%d %d tests\n", total - failed, failed }' "$1"
}

# libFuzzer's last line of a target that ran its time out, and scripts/fuzz-smoke's line
# for one that did not.
count_fuzz() {
    count_lines "$1" targets '^Done [0-9]+ runs in ' '^fuzz-smoke: .* failed'
}

# The lines "ok: ..." and "FAIL: ..." of scripts/check-packages.
count_checks() {
    count_lines "$1" checks '^ok: ' '^FAIL: '
}

# bench/run: a row per measurement against a goal, with its verdict; a smoke run judges
# none, so only its own failure fails the stage.
count_bench() {
    count_lines "$1" measurements ' (ok|MISSED)$' '^bench: failed'
}

# tests/windows/same_output.sh: a line per sample all three builds agree on, and one per
# difference.
count_same_output() {
    count_lines "$1" samples '^same_output: .* on linux, win32 and win64' '^same_output: '
}

# tests/windows/syscalls_wine.sh: "syscalls_wine (CASE): ok: ..." and a line without the
# "ok:" for each failure.
count_syscalls() {
    count_lines "$1" checks '^syscalls_wine \([^)]*\): ok: ' '^syscalls_wine \('
}

verdict() {
    local name failed=() skipped=0 line count unit
    echo "== verdict"
    for name in "${stage_names[@]}"; do
        count=${stage_count[$name]:-}
        if [ -n "$count" ]; then
            read -ra unit <<<"$count"
            line="${unit[0]} ${unit[2]} passed, ${unit[1]} failed"
        else
            line="nothing counted"
        fi
        case ${stage_result[$name]} in
            passed) printf '%-14s %-7s %-32s %6s s\n' "$name" passed "$line" "${stage_time[$name]}" ;;
            FAIL) printf '%-14s %-7s %-32s %6s s  (%s)\n' "$name" FAIL "$line" \
                "${stage_time[$name]}" "${stage_note[$name]}"
                failed+=("$name") ;;
            *) printf '%-14s %-7s %s\n' "$name" skipped "${stage_note[$name]}"
                skipped=1 ;;
        esac
    done
    if [ ${#failed[@]} -eq 0 ] && [ "$skipped" = 0 ]; then
        echo PASS
    else
        local named=${failed[0]} f
        for f in "${failed[@]:1}"; do
            named+=", $f"
        done
        echo "FAIL: $named"
    fi
    echo "$ctest_passed passed, $ctest_failed failed"
    [ ${#failed[@]} -eq 0 ] && [ "$skipped" = 0 ]
}
