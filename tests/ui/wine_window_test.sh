#!/usr/bin/env bash
# Runs one window test under wine in the window tests' own wine prefix, on the display
# that on_xvfb.sh gave it:
#   wine_window_test.sh PREFIX [--dpi N] COMMAND...
# A wine prefix has one server, and its desktop is bound to the display of the program
# that made it: a program started without a display (as the engine's suites are) would
# leave a desktop on which no window can be made. So the window tests keep a prefix of
# their own, and each waits for its server to end, so that the next one, on its own
# display, starts afresh. With --dpi the prefix's screen is set to N dots per inch first.
set -uo pipefail
export QUORVANE_WINEPREFIX=$1
shift
wine_env=$(dirname "$0")/../../scripts/wine-env
WINEPREFIX="$QUORVANE_WINEPREFIX" wineserver -w 2>/dev/null
if [ "${1:-}" = --dpi ]; then
    "$wine_env" wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
        /d "$2" /f >/dev/null || exit 1
    WINEPREFIX="$QUORVANE_WINEPREFIX" wineserver -w 2>/dev/null
    shift 2
fi
# The server stays up until the test ends: a program started just as the server of the one
# before it shuts down would fail ("Connection reset by peer"). Its services, started by a
# first program here, hold none of the test's output open.
"$wine_env" --init || exit 1
WINEPREFIX="$QUORVANE_WINEPREFIX" wineserver -p </dev/null >/dev/null 2>&1
"$wine_env" wine64 cmd /c exit </dev/null >/dev/null 2>&1
"$@"
code=$?
WINEPREFIX="$QUORVANE_WINEPREFIX" wineserver -k 2>/dev/null
WINEPREFIX="$QUORVANE_WINEPREFIX" wineserver -w 2>/dev/null
exit $code
