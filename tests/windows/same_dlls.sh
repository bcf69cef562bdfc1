#!/bin/sh
# Fails unless PROGRAM imports exactly the DLLs that MODEL imports and the ones named
# after it, so that a program built on the same window layer needs nothing more than it
# says.
# Usage: same_dlls.sh OBJDUMP MODEL PROGRAM [DLL...]
set -eu
objdump=$1 model=$2 program=$3
shift 3
imports() {
    "$objdump" -p "$1" | awk '/DLL Name:/ { print tolower($3) }'
}
expected=$( (imports "$model"; for dll in "$@"; do echo "$dll" | tr 'A-Z' 'a-z'; done) | sort -u)
actual=$(imports "$program" | sort -u)
echo "$program:" $actual
if [ "$actual" != "$expected" ]; then
    echo "$program imports" $actual "but should import" $expected >&2
    exit 1
fi
