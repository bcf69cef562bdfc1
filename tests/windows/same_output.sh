#!/usr/bin/env bash
# Converts the same sample files, made by the Linux quorvane-sample, with the Linux
# quorvane-convert and with both Windows ones under wine, and fails unless all three give
# byte-identical new files. The Windows programs get the paths in their own form
# ("Z:\..."), as a user would type them.
# Usage: same_output.sh LINUX_BUILD WIN32_BUILD WIN64_BUILD
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: same_output.sh LINUX_BUILD WIN32_BUILD WIN64_BUILD" >&2
    exit 2
fi
linux=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
win64=$(cd "$3" && pwd)
wine_env="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-env"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

windows_path() {  # wine's drive Z: is the root of the Unix tree
    printf 'Z:%s' "${1//\//\\}"
}

status=0
# A standard map with many patches, and a larger map with many empty blocks replaced.
samples=(
    "--seed 5 --data-mb 8 --patches 20000"
    "--seed 6 --data-mb 2 --blocks 458752 --empty 10 --patches 200000"
)
for options in "${samples[@]}"; do
    # shellcheck disable=SC2086
    "$linux/tools/quorvane-sample" $options "$work/sample" >/dev/null
    for build in linux win32 win64; do
        dir="$work/$build"
        mkdir "$dir"
        cp "$work/sample/"*.mul "$dir/"
        files=("$dir/verdata.mul" "$dir/staidx0.mul" "$dir/statics0.mul")
        case $build in
            linux) "$linux/cli/quorvane-convert" "${files[@]}" >"$dir/summary" ;;
            win32|win64)
                exe=$([ $build = win32 ] && echo "$win32" || echo "$win64")/cli/quorvane-convert.exe
                loader=$([ $build = win32 ] && echo wine32 || echo wine64)
                "$wine_env" "$loader" "$exe" "$(windows_path "${files[0]}")" \
                    "$(windows_path "${files[1]}")" "$(windows_path "${files[2]}")" >"$dir/summary" ;;
        esac
        # The summary without its time, which differs from run to run.
        sed -e 's/; [0-9.]* s\r\{0,1\}$//' "$dir/summary" >"$dir/counts"
    done
    same=1
    for build in win32 win64; do
        for name in staidx0.mul statics0.mul counts; do
            if ! cmp -s "$work/linux/$name" "$work/$build/$name"; then
                echo "same_output: $build differs from linux in $name for sample $options" >&2
                status=1
                same=0
            fi
        done
        if [ -e "$work/$build/staidx0.new" ] || [ -e "$work/$build/statics0.new" ]; then
            echo "same_output: $build left a new file behind for sample $options" >&2
            status=1
        fi
    done
    if cmp -s "$work/sample/staidx0.mul" "$work/linux/staidx0.mul"; then
        echo "same_output: the conversion changed nothing for sample $options" >&2
        status=1
    fi
    [ $same = 1 ] && echo "same_output: $options: $(sha256sum "$work/linux/staidx0.mul" | cut -c1-16) " \
        "$(sha256sum "$work/linux/statics0.mul" | cut -c1-16) on linux, win32 and win64" \
        "($(cat "$work/linux/counts"))"
    rm -rf "$work/sample" "$work/linux" "$work/win32" "$work/win64"
done
exit $status
