#!/usr/bin/env bash
# Runs one window test under wine in the window tests' own wine prefix, on the display
# that xvfb-run gave it:
#   wine_window_test.sh PREFIX COMMAND...
# A wine prefix has one server, and its desktop is bound to the display of the program
# that made it: a program started without a display (as the engine's suites are) would
# leave a desktop on which no window can be made. So the window tests keep a prefix of
# their own, and each waits for its server to end, so that the next one, on its own
# display, starts afresh.
set -uo pipefail
export QUORVANE_WINEPREFIX=$1
shift
WINEPREFIX="$QUORVANE_WINEPREFIX" wineserver -w 2>/dev/null
"$@"
code=$?
WINEPREFIX="$QUORVANE_WINEPREFIX" wineserver -w 2>/dev/null
exit $code
