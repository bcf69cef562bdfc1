#!/usr/bin/env bash
# scripts/install-deps against stand-ins for the package tools (dpkg-query, apt-cache,
# dpkg, apt-get, id and, where a case has it, sudo), first and alone on PATH: which
# packages each set asks for, the line it prints for root where there is no sudo, what it
# runs as root or through sudo, and that nothing missing means no output and exit 0.
# Usage: install_deps_test.sh [INSTALL_DEPS]   (default: this tree's scripts/install-deps)
set -euo pipefail
script=${1:-$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps}
bash=$(command -v bash)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/sudo"
ln -s "$(command -v grep)" "$work/bin/grep"

# The stand-ins read the state of the machine from the STUB_ variables: the packages not
# installed (STUB_MISSING), those the package lists do not know (STUB_UNKNOWN), the
# enabled foreign architectures (STUB_FOREIGN), the user id (STUB_UID); they append what
# would change the machine to $STUB_CALLS.
stub() {
    { echo "#!$bash"; cat; } >"$work/$1"
    chmod +x "$work/$1"
}
stub bin/dpkg-query <<'STUB'
for p in $STUB_MISSING; do
    if [ "$p" = "${!#}" ]; then
        echo "dpkg-query: no packages found matching $p" >&2
        exit 1
    fi
done
printf 'install ok installed'
STUB
stub bin/apt-cache <<'STUB'
for p in $STUB_UNKNOWN; do
    [ "$p" = "${!#}" ] && exit 100
done
echo "Package: ${!#}"
STUB
stub bin/dpkg <<'STUB'
if [ "$1" = --print-foreign-architectures ]; then
    for a in $STUB_FOREIGN; do echo "$a"; done
else
    echo "dpkg $*" >>"$STUB_CALLS"
fi
STUB
stub bin/apt-get <<'STUB'
echo "apt-get $*" >>"$STUB_CALLS"
exit "${STUB_APT_STATUS:-0}"
STUB
stub bin/id <<'STUB'
[ "$1" = -u ] && echo "$STUB_UID"
STUB
stub sudo/sudo <<'STUB'
echo "sudo $*" >>"$STUB_CALLS"
STUB

failures=0
# expect NAME STATUS STDOUT STDERR CALLS ARGS...: runs install-deps with ARGS in the state
# the STUB_ variables give, with sudo on PATH when SUDO=1, and compares.
expect() {
    local name=$1 status=$2 out=$3 err=$4 calls=$5
    shift 5
    local path=$work/bin got=0
    [ "${SUDO:-0}" = 1 ] && path+=":$work/sudo"
    : >"$work/calls"
    env -i PATH="$path" STUB_CALLS="$work/calls" STUB_MISSING="${MISSING:-}" \
        STUB_UNKNOWN="${UNKNOWN:-}" STUB_FOREIGN="${FOREIGN:-}" STUB_UID="${USER_ID:-1000}" \
        STUB_APT_STATUS="${APT_STATUS:-0}" \
        "$bash" "$script" "$@" >"$work/out" 2>"$work/err" || got=$?
    local bad=""
    [ "$got" = "$status" ] || bad+=" exit $got, expected $status;"
    [ "$(cat "$work/out")" == "$out" ] || bad+=" stdout '$(cat "$work/out")';"
    [ "$(cat "$work/err")" == "$err" ] || bad+=" stderr '$(cat "$work/err")';"
    [ "$(cat "$work/calls")" == "$calls" ] || bad+=" ran '$(cat "$work/calls")';"
    if [ -n "$bad" ]; then
        echo "FAIL: $name:$bad" >&2
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}
# What the script prints where there is no sudo, for the missing packages $1 and the
# root line $2.
no_sudo() {
    printf '%s\n%s\n    %s' "scripts/install-deps: these packages are missing: $1" \
        "There is no sudo here: run this as root (su -), then this script again:" "$2"
}
install="apt-get update && apt-get install --no-install-recommends"

MISSING="" expect "nothing missing: silent" 0 "" "" "" --windows
MISSING="" expect "nothing missing, no option: silent" 0 "" ""  ""
MISSING="libclang-rt-dev" UNKNOWN="libclang-rt-dev" \
    expect "an optional package the lists do not know is not wanted" 0 "" "" ""
MISSING="libclang-rt-dev libgtest-dev wine64" expect "--run wants none of the tests' packages" \
    0 "" "" "" --run

# Without sudo, not root: the line to run as root, for the set asked for.
export MISSING="qt6-base-dev libgtest-dev cmake libclang-rt-dev wine64 lintian"
expect "no sudo, --run" 1 "" "$(no_sudo "cmake qt6-base-dev" "$install cmake qt6-base-dev")" \
    "" --run
for option in "" --test; do
    expect "no sudo, ${option:-no option}" 1 "" "$(no_sudo \
        "cmake qt6-base-dev libgtest-dev lintian libclang-rt-dev" \
        "$install cmake qt6-base-dev libgtest-dev lintian libclang-rt-dev")" "" $option
done
expect "no sudo, --windows" 1 "" "$(no_sudo \
    "cmake qt6-base-dev libgtest-dev lintian wine64 libclang-rt-dev" \
    "$install cmake qt6-base-dev libgtest-dev lintian wine64 libclang-rt-dev")" "" --windows
MISSING="wine32:i386 zip" FOREIGN="" expect "no sudo, i386 not enabled" 1 "" "$(no_sudo \
    "zip wine32:i386" "dpkg --add-architecture i386 && $install zip wine32:i386")" "" --windows
MISSING="wine32:i386 zip" FOREIGN="armhf i386" expect "no sudo, i386 enabled" 1 "" \
    "$(no_sudo "zip wine32:i386" "$install zip wine32:i386")" "" --windows
unset MISSING

# Root, or sudo: the same steps, run.
USER_ID=0 MISSING="wine32:i386 cmake" expect "root installs, i386 enabled first" 0 \
    "Installing: cmake wine32:i386" "" "dpkg --add-architecture i386
apt-get -y -qq update
apt-get -y -qq install --no-install-recommends cmake wine32:i386" --windows
USER_ID=0 SUDO=1 MISSING="cmake" expect "root does not use sudo" 0 "Installing: cmake" "" \
    "apt-get -y -qq update
apt-get -y -qq install --no-install-recommends cmake" --run
SUDO=1 MISSING="wine32:i386 cmake" FOREIGN=i386 expect "a user with sudo installs through it" 0 \
    "Installing: cmake wine32:i386" "" "sudo apt-get -y -qq update
sudo apt-get -y -qq install --no-install-recommends cmake wine32:i386" --windows
USER_ID=0 MISSING="cmake" APT_STATUS=100 expect "a failed apt-get fails the script" 100 \
    "Installing: cmake" "" "apt-get -y -qq update" --run

usage="usage: scripts/install-deps [--run | --test | --windows]"
for args in --bogus "--run --windows" -- ""; do
    # shellcheck disable=SC2086
    MISSING="cmake" expect "usage error: '$args'" 2 "" "$usage" "" ${args:-""}
done

if [ "$failures" -ne 0 ]; then
    echo "install_deps_test: $failures cases failed" >&2
    exit 1
fi
echo "install_deps_test: every case as expected"
