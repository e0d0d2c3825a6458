#!/usr/bin/env bash
# Runs a command inside one Wine session of the current WINEPREFIX: the Wine
# server and the system processes are started first, detached from the
# command's output (otherwise they would inherit the output pipe of the first
# test program and keep CTest waiting for it), and ended afterwards. Uses the
# display in DISPLAY, if any, for the whole session.
#   wine_session.sh COMMAND [ARGS...]
set -uo pipefail
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
"$@"
status=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
exit "$status"
