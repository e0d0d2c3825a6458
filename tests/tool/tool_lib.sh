# Helpers shared by the vrn tool tests (sourced, not run). They run the tool
# as a user would, keep its stdout, stderr and exit status in files of a
# temporary directory removed on exit, and count failed expectations so that
# one script reports every broken case before it exits 1.
#
# The sourcing script sets VRN (the tool) and calls tool_setup FLAVOUR, where
# FLAVOUR is "bytes" or "collated"; run then calls the tool with --collate for
# the collated flavour.

set -u

# shellcheck disable=SC2034 # used by the scripts that source this file
T=$'\t'
# shellcheck disable=SC2034
N=$'\n'

TOOL_FAILURES=0
TOOL_CASES=0

tool_setup() {
  FLAVOUR=${1:-bytes}
  case "$FLAVOUR" in
    bytes) VRN_CALL=("$VRN") ;;
    collated) VRN_CALL=("$VRN" --collate) ;;
    *)
      echo "unknown flavour $FLAVOUR" >&2
      exit 2
      ;;
  esac
  if [ ! -x "$VRN" ]; then
    echo "no tool at $VRN" >&2
    exit 1
  fi
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/vrn-tool-test.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  # The tool would show the library's messages in message boxes on a display.
  unset DISPLAY
  OUT=$WORK/stdout
  ERR=$WORK/stderr
}

# run ARGS...: the tool (with --collate in the collated flavour), stdin from
# /dev/null. run_in FILE ARGS...: the same with stdin from FILE. STATUS holds
# the exit status.
run() { run_in /dev/null "$@"; }
run_in() {
  local input=$1
  shift
  STATUS=0
  "${VRN_CALL[@]}" "$@" <"$input" >"$OUT" 2>"$ERR" || STATUS=$?
}
# run_plain ARGS...: the tool without the flavour's options.
run_plain() {
  STATUS=0
  "$VRN" "$@" </dev/null >"$OUT" 2>"$ERR" || STATUS=$?
}

fail() {
  TOOL_FAILURES=$((TOOL_FAILURES + 1))
  echo "FAIL [$FLAVOUR] $*"
  if [ -s "$OUT" ]; then
    echo "  stdout:"
    head -c 2000 "$OUT" | sed 's/^/    /'
  fi
  if [ -s "$ERR" ]; then
    echo "  stderr:"
    head -c 2000 "$ERR" | sed 's/^/    /'
  fi
  echo "  exit status: ${STATUS:-?}"
}

# Every expect_* counts as one case and returns non-zero when it failed.
expect_status() {
  TOOL_CASES=$((TOOL_CASES + 1))
  if [ "$STATUS" != "$1" ]; then
    fail "$2: exit status $STATUS, expected $1"
    return 1
  fi
}

# expect_stdout TEXT WHAT: stdout is exactly TEXT (build tabs and newlines
# with $T and $N).
expect_stdout() {
  TOOL_CASES=$((TOOL_CASES + 1))
  printf '%s' "$1" >"$WORK/expected"
  if ! cmp -s "$WORK/expected" "$OUT"; then
    fail "$2: stdout differs from: $(printf '%q' "$(cat "$WORK/expected")")"
    return 1
  fi
}

# expect_success TEXT WHAT: exit 0 and exactly TEXT on stdout.
expect_success() {
  expect_status 0 "$2" && expect_stdout "$1" "$2"
}

# expect_failure WHAT [TEXT]: exit 1, nothing on stdout, a "vrn: " message on
# stderr (containing TEXT when given).
expect_failure() {
  TOOL_CASES=$((TOOL_CASES + 1))
  if [ "$STATUS" != 1 ]; then
    fail "$1: exit status $STATUS, expected 1"
    return 1
  fi
  if ! grep -q '^vrn: ' "$ERR"; then
    fail "$1: no \"vrn: \" message on stderr"
    return 1
  fi
  if [ $# -ge 2 ] && ! grep -qF -- "$2" "$ERR"; then
    fail "$1: stderr lacks \"$2\""
    return 1
  fi
}

# expect_not_found WHAT: exit 3 (no such record), nothing on stdout and
# "vrn: Record not found" on stderr.
expect_not_found() {
  TOOL_CASES=$((TOOL_CASES + 1))
  if [ "$STATUS" != 3 ]; then
    fail "$1: exit status $STATUS, expected 3 (no such record)"
    return 1
  fi
  if [ -s "$OUT" ] || ! grep -qx 'vrn: Record not found' "$ERR"; then
    fail "$1: expected only \"vrn: Record not found\" on stderr"
    return 1
  fi
}

# expect_damaged WHAT: exit 4 (check found damage) and "damaged" on stdout.
expect_damaged() {
  TOOL_CASES=$((TOOL_CASES + 1))
  if [ "$STATUS" != 4 ]; then
    fail "$1: exit status $STATUS, expected 4 (damage found)"
    return 1
  fi
  if ! grep -q ': damaged: ' "$OUT"; then
    fail "$1: stdout does not say \"damaged\""
    return 1
  fi
}

# expect_usage WHAT: exit 2 and a first stderr line starting with "usage:".
expect_usage() {
  TOOL_CASES=$((TOOL_CASES + 1))
  if [ "$STATUS" != 2 ]; then
    fail "$1: exit status $STATUS, expected 2 (usage error)"
    return 1
  fi
  if ! head -n 1 "$ERR" | grep -q '^usage:'; then
    fail "$1: the first stderr line does not start with \"usage:\""
    return 1
  fi
}

# expect_same_file A B WHAT: the two files are byte for byte the same.
expect_same_file() {
  TOOL_CASES=$((TOOL_CASES + 1))
  if ! cmp -s "$1" "$2"; then
    fail "$3: $1 and $2 differ ($(cmp "$1" "$2" 2>&1 | head -n 1))"
    return 1
  fi
}

expect_true() {
  local what=$1
  shift
  TOOL_CASES=$((TOOL_CASES + 1))
  if ! "$@"; then
    fail "$what"
    return 1
  fi
}

# The dump header line of the flavour.
dump_header() {
  if [ "$FLAVOUR" = collated ]; then echo "vrn-dump 1 collated"; else echo "vrn-dump 1 bytes"; fi
}

tool_finish() {
  echo "$TOOL_CASES cases, $TOOL_FAILURES failed"
  [ "$TOOL_FAILURES" -eq 0 ]
  exit $?
}
