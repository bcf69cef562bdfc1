#!/bin/sh
# Fails unless each program imports only DLLs that every Windows has, so that it runs
# without anything installed or copied beside it.
# Usage: system_dlls.sh OBJDUMP PROGRAM...
set -eu
objdump=$1
shift
system='^(kernel32|user32|gdi32|comdlg32|comctl32|shell32|advapi32|msvcrt|ole32|oleaut32|uxtheme|shlwapi|version|ws2_32)\.dll$'
status=0
for program in "$@"; do
    names=$("$objdump" -p "$program" | awk '/DLL Name:/ { print $3 }')
    if [ -z "$names" ]; then
        echo "$program: no import table found" >&2
        status=1
        continue
    fi
    echo "$program:" $names
    for name in $names; do
        if ! echo "$name" | grep -qiE "$system"; then
            echo "$program needs $name, which Windows does not have" >&2
            status=1
        fi
    done
done
exit $status
