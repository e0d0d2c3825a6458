#!/usr/bin/env bash
# Takes a screenshot of the filter dialog as Wine shows it: dialog_shot.exe
# fills and holds the dialog, the whole virtual screen is saved as PNG, and the
# program is then let go. Run on an X display (windows.sh runs it under
# xvfb-run). The wait for the dialog is only a guard against a hang.
#   dialog_screenshot.sh BIN_DIR OUT.png
set -euo pipefail
bin=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wine "$bin/dialog_shot.exe" "$work/ready" "$work/done" &
pid=$!
for _ in $(seq 1 600); do
  [ -e "$work/ready" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
status=0
if [ -e "$work/ready" ]; then
  sleep 0.5  # let the server finish drawing
  import -window root "$out" || status=1
else
  echo "dialog_screenshot: the dialog did not appear" >&2
  status=1
fi
touch "$work/done"
wait "$pid" || status=1
[ "$status" -eq 0 ] && echo "dialog_screenshot: $out"
exit "$status"
