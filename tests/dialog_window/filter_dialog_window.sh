#!/usr/bin/env bash
# The filter dialog end to end: the host program shows it through the window
# front end on a virtual X display (Xvfb), and xdotool works it as a user
# would, by keyboard and mouse. Checked:
#   - without a display, and with a display that cannot be opened, the dialog
#     reports -1, the error message goes to standard error and the host lives
#     on;
#   - the dialog appears under the database's file name, centred as Fill puts
#     it; typed text reaches the record filter in Windows-1252, with the
#     author's limit and characters outside the code page dropped; the date
#     fields give local midnight; space toggles the box; Enter switches on;
#   - reopened, the dialog shows the stored values; edits ended with Escape,
#     or with the close box, change nothing and switch the filter off;
#   - Clear (by keyboard) empties everything at once, and a mouse click on
#     the switch-off button then ends the dialog with the settings cleared;
#   - the error message box shows and closes with Enter;
#   - hosts that load libVRN32.so or libWEX32.so find the front end next to
#     the library, without a search path.
# Screenshots of the open dialog go to ARTIFACTS (filter_dialog*.png).
# Usage: filter_dialog_window.sh HOST SHARED_HOST MODULE ARTIFACTS VRN32 WEX32 CLOSE_WINDOW
# Exit 0 when every check passes, 77 (skipped) when this machine has no Xvfb
# or no xdotool, or the front end was not built; 1 on a failed check.
set -uo pipefail

host=$1
shared_host=$2
module=$3
artifacts=$4
vrn_library=$5
wex_library=$6
close_window=$7

skip() {
  echo "SKIPPED: $*"
  exit 77
}
if [ -z "$module" ] || [ ! -f "$module" ]; then
  skip "the window front end was not built (no FLTK)"
fi
command -v Xvfb >/dev/null 2>&1 || skip "no Xvfb"
command -v xdotool >/dev/null 2>&1 || skip "no xdotool"

# The host's dates are local times of a fixed zone (a rule, so no time zone
# database is needed): Central European, with summer time.
zone='CET-1CEST,M3.5.0,M10.5.0/3'
module_dir=$(dirname "$module")
work=$(mktemp -d "${TMPDIR:-/tmp}/filter_dialog.XXXXXX")
mkdir -p "$artifacts"
# The window libraries keep caches for the life of the process; they are not
# the libraries' leaks.
suppressions="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan_suppressions.txt"
export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

xvfb_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# Ends the run at a failure after which the next steps make no sense.
abort() {
  echo "FAILED: $*" >&2
  if [ -s "$work/host.err" ]; then
    echo "--- host standard error:" >&2
    cat "$work/host.err" >&2
  fi
  exit 1
}
expect_line() {  # what got expected
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    fail "$1"$'\n'"  got:      $2"$'\n'"  expected: $3"
  fi
}

# --- No display ------------------------------------------------------------
fresh='author="" since=0 before=0 accept=1'
# headless NAME WHAT [ENV...]: a host without a usable display. The error
# message (whichever the failed open left) goes to standard error instead.
headless() {
  local name=$1 what=$2 got text
  shift 2
  got=$(env "$@" TZ="$zone" LD_LIBRARY_PATH="$module_dir" timeout 20 \
        "$host" "$work/$name.vrn" 1 VRN32 2>"$work/$name.err")
  expect_line "$what: the dialog cannot be shown" "$(head -n 1 <<<"$got")" \
              "dialog 1: result=-1 on=-1 $fresh"
  text=$(sed -n 's/^message: "\(.\+\)"$/\1/p' <<<"$got")
  [ -n "$text" ] || fail "$what: no error message in: $got"
  expect_line "$what: the message on standard error" "$(tail -n 1 "$work/$name.err")" \
              "VRN32: $text"
}
headless headless "no DISPLAY" -u DISPLAY

# A display number no server holds (no lock file, no socket).
dead=
for n in $(seq 150 250); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    dead=$n
    break
  fi
done
if [ -n "$dead" ]; then
  headless deaddisplay "display :$dead not there" DISPLAY=":$dead"
fi

# --- The X server ----------------------------------------------------------
# Xvfb picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; abort "Xvfb did not start"; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
screen_width=1024
screen_height=768

# Every xdotool call is bounded, so nothing here can hang.
xdo() { timeout 10 xdotool "$@"; }

# wait_window CAPTION: the id of the visible window of that name.
wait_window() {
  local pattern id
  pattern="^$(printf '%s' "$1" | sed 's/[.[\*^$]/\\&/g')\$"
  for _ in $(seq 150); do
    id=$(xdo search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      xdo windowfocus --sync "$id" >/dev/null 2>&1 || return 1
      echo "$id"
      return 0
    fi
    [ -n "$host_pid" ] && ! kill -0 "$host_pid" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}

# geometry ID: sets X, Y, WIDTH and HEIGHT of the window.
geometry() {
  X='' Y='' WIDTH='' HEIGHT=''
  while IFS='=' read -r key value; do
    case $key in
      X | Y | WIDTH | HEIGHT) printf -v "$key" '%s' "$value" ;;
    esac
  done < <(xdo getwindowgeometry --shell "$1")
  [ -n "$WIDTH" ] && [ -n "$HEIGHT" ]
}

# screenshot NAME: the whole screen as ARTIFACTS/NAME.png, once drawn.
screenshot() {
  sleep 0.3
  if command -v import >/dev/null 2>&1; then
    timeout 20 import -window root "$artifacts/$1.png" || fail "screenshot $1 not taken"
    echo "screenshot: $artifacts/$1.png"
  else
    echo "no screenshot $1: ImageMagick's import is missing"
  fi
}

# start_host COMMAND...: runs a host in the scratch directory, in the fixed
# time zone and for at most 60 s, with its standard output readable as
# $host_out.
host_out=
start_host() {
  coproc HOST {
    cd "$work" && TZ="$zone" exec timeout 60 "$@" 2>>"$work/host.err"
  }
  # shellcheck disable=SC2153  # HOST_PID is set by coproc
  host_pid=$HOST_PID
  # A copy, which stays open when the host ends before its last line is read.
  exec {host_out}<&"${HOST[0]}"
}

# finish_host: waits for the host to end (at most 10 s), checks its status.
finish_host() {
  local status
  for _ in $(seq 100); do
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$host_pid"
  status=$?
  host_pid=
  exec {host_out}<&-
  [ "$status" -eq 0 ] || fail "the host ended with status $status"
}

# read_answer N: sets $reply to the host's N-th line.
reply=
read_answer() {
  read -r -t 15 -u "$host_out" reply || abort "no line $1 from the host"
}

# --- Four dialogs in one host ---------------------------------------------
# This host finds the front end through the search path: the objects it
# links have no library directory of their own.
database=filter_window.vrn
start_host env LD_LIBRARY_PATH="$module_dir" "$host" "$database" 4 VRN32

since=$(TZ="$zone" date -d '1995-03-15 00:00:00' +%s)
before=$(TZ="$zone" date -d '2005-07-01 00:00:00' +%s)
# Typed: a Greek capital omega (not in the code page: dropped), then 27 more
# characters of which the field takes 20 and the filter keeps 19.
author_typed='Ωÿ€Müller-Lüdenscheidt, Hans'
author_kept='"\xff\x80M\xfcller-L\xfcdenschei"'

# Dialog 1: a fresh database; fill in everything and switch on with Enter.
window=$(wait_window "$database") || abort "dialog 1 did not appear"
if geometry "$window"; then
  expect_line "dialog 1 centred" "$X,$Y" \
    "$(((((screen_width - WIDTH) / 2) + 4) & ~7)),$(((screen_height - HEIGHT) / 2))"
else
  fail "no geometry of dialog 1"
fi
xdo type --delay 40 -- "$author_typed"
for field in 15 03 95 01 07 05; do
  xdo key Tab
  xdo type --delay 20 -- "$field"
done
xdo key --delay 20 Tab Tab space  # past Clear to the box, which is cleared
screenshot filter_dialog
xdo key Return
read_answer 1
expect_line "dialog 1: typed values switched on" "$reply" \
  "dialog 1: result=1 on=1 author=$author_kept since=$since before=$before accept=0"

# Dialog 2: shows the stored values; edits ended with Escape are dropped.
window=$(wait_window "$database") || abort "dialog 2 did not appear"
screenshot filter_dialog_reopened
xdo type --delay 20 -- "Anders"
xdo key Tab
xdo type --delay 20 -- "20"
xdo key Escape
read_answer 2
expect_line "dialog 2: Escape keeps the settings and switches off" "$reply" \
  "dialog 2: result=0 on=0 author=$author_kept since=$since before=$before accept=0"

# Dialog 3: the same with the close box.
window=$(wait_window "$database") || abort "dialog 3 did not appear"
xdo type --delay 20 -- "Berta"
timeout 10 "$close_window" "$window" || fail "close_window $window failed"
read_answer 3
expect_line "dialog 3: the close box keeps the settings and switches off" "$reply" \
  "dialog 3: result=0 on=0 author=$author_kept since=$since before=$before accept=0"

# Dialog 4: Clear, reached with Tab, then a click on the switch-off button.
window=$(wait_window "$database") || abort "dialog 4 did not appear"
for _ in 1 2 3 4 5 6 7; do xdo key Tab; done
xdo key space
screenshot filter_dialog_cleared
if geometry "$window"; then
  # The middle of the switch-off button (80,100, 60 x 14 of 150 x 120 units).
  xdo mousemove --sync $((X + WIDTH * 110 / 150)) $((Y + HEIGHT * 107 / 120)) click 1
else
  fail "no geometry of dialog 4"
  xdo key Escape
fi
read_answer 4
expect_line "dialog 4: Clear, then switch off" "$reply" "dialog 4: result=0 on=0 $fresh"

# The error message box of the failed open that follows.
window=$(wait_window VRN32) || abort "the message box did not appear"
screenshot message_box
xdo key Return
read_answer 5
if [[ $reply =~ ^message:\ \".+\"$ ]]; then
  echo "ok: message box closed with Enter"
else
  fail "message box: the host answered: $reply"
fi
finish_host

# --- Hosts of the shared libraries -----------------------------------------
# Without a search path: each library finds the front end in its own directory.
for entry in "Vrn $vrn_library" "Wex $wex_library"; do
  read -r prefix library <<<"$entry"
  database="shared_$prefix.vrn"
  start_host env -u LD_LIBRARY_PATH "$shared_host" "$library" "$prefix" "$database"
  window=$(wait_window "$database") || abort "the dialog of $(basename "$library") did not appear"
  xdo type --delay 20 -- "x"
  xdo key Return
  read_answer 1
  expect_line "$(basename "$library") shows the dialog" "$reply" "dialog 1: result=1 on=1"
  finish_host
done

if [ "$failures" -ne 0 ]; then
  [ -s "$work/host.err" ] && { echo "--- host standard error:" >&2; cat "$work/host.err" >&2; }
  exit 1
fi
echo "all filter dialog checks passed"
