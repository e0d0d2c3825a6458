#!/usr/bin/env bash
# vrn shell driven by scripted sessions on stdin, in one flavour: records
# delivered by get/first/last/next/prev, changes made durable only by commit,
# discard and the end of input (or quit) dropping what was not committed,
# failing commands that leave the session going, and the filter switch with
# nothing set. The file is checked with dump and check after each session.
#
# usage: shell_test.sh VRN FLAVOUR
VRN=$1
. "$(dirname "$0")/tool_lib.sh"
tool_setup "$2"
DB=$WORK/shell.db
HEADER="$(dump_header)$N"

printf '%sb\tB\nd\tD\nf\tF\n' "$HEADER" >"$WORK/start.dump"
run load "$DB" "$WORK/start.dump"
expect_success "" "load of the start database" || tool_finish

# shell_session NAME: runs the shell on $WORK/NAME.in; the record lines it
# printed (those holding a tab) go to $WORK/records.
shell_session() {
  run_in "$WORK/$1.in" shell "$DB"
  expect_status 0 "shell session $1"
  expect_true "no prompt on stdout when stdin is no terminal ($1)" \
    test "$(grep -c 'vrn>' "$OUT")" = 0
  grep "$T" "$OUT" >"$WORK/records" || true
}
expect_records() {  # EXPECTED-LINES WHAT
  TOOL_CASES=$((TOOL_CASES + 1))
  printf '%s' "$1" >"$WORK/expected-records"
  if ! cmp -s "$WORK/expected-records" "$WORK/records"; then
    fail "$2: record lines $(printf '%q' "$(cat "$WORK/records")"), expected $(printf '%q' "$1")"
    return 1
  fi
}
expect_dump() {  # EXPECTED-RECORD-LINES WHAT
  run dump "$DB"
  expect_success "$HEADER$1" "$2"
  run check "$DB"
  expect_status 0 "check after $2"
}

# --- a session with commit, then changes left at the end of input -----------
cat >"$WORK/commit.in" <<'EOF'
# a comment line, then an empty one

put c C
get c
next
prev
get c 2
get e -1
get a -2
first
last
next
del b
get b
del zz
put k\x20sp a\tb
get k\x20sp
commit
get c
put x X
del d
EOF
shell_session commit
expect_records "c${T}C${N}d${T}D${N}c${T}C${N}d${T}D${N}d${T}D${N}b${T}B${N}f${T}F${N}k sp${T}a\\x09b${N}c${T}C${N}" \
  "records of the session with commit"
expect_true "the failed get, step and del report \"Record not found\"" \
  test "$(grep -c 'Record not found' "$ERR")" -ge 4
expect_true "the end of input says what it discarded" grep -qi 'discard' "$ERR"
expect_dump "c${T}C${N}d${T}D${N}f${T}F${N}k sp${T}a\\x09b${N}" \
  "the session with commit (x and the del of d discarded)"

# --- a session without commit: everything is discarded -----------------------
cp "$DB" "$WORK/before.db"
run dump "$DB"
cp "$OUT" "$WORK/before.dump"
cat >"$WORK/nocommit.in" <<'EOF'
put y Y
put c changed
del d
get c
get d
EOF
shell_session nocommit
expect_records "c${T}changed${N}" "records of the session without commit"
expect_true "the end of input says it discarded changes" grep -qi 'discard' "$ERR"
run dump "$DB"
expect_same_file "$WORK/before.dump" "$OUT" "the session without commit left the records"
run check "$DB"
expect_status 0 "check after the session without commit"

# --- quit ends the session; what follows it is not run -----------------------
cat >"$WORK/quit.in" <<'EOF'
put z Z
quit
put w W
commit
EOF
shell_session quit
run dump "$DB"
expect_same_file "$WORK/before.dump" "$OUT" "quit discards and ends the session"

# --- discard drops the changes since the last commit -------------------------
cat >"$WORK/discard.in" <<'EOF'
put q Q
del c
discard
get q
get c
put r R
commit
EOF
shell_session discard
expect_records "c${T}C${N}" "records of the session with discard"
expect_dump "c${T}C${N}d${T}D${N}f${T}F${N}k sp${T}a\\x09b${N}r${T}R${N}" \
  "the session with discard and commit"

# --- the filter with nothing set: on does not hide records -------------------
cat >"$WORK/filter.in" <<'EOF'
filter
filter on
filter
get d
filter off
filter
get f
filter sideways
get c
EOF
shell_session filter
expect_records "d${T}D${N}f${T}F${N}c${T}C${N}" "records of the filter session"
expect_true "filter shows that it is off" \
  test "$(grep -ci 'off' "$OUT")" -ge 3
expect_true "filter on with nothing set says so" grep -qi 'filter' "$ERR"

# --- help and bad commands leave the session going ----------------------------
cat >"$WORK/help.in" <<'EOF'
help
frobnicate
get
get d 7
get d\q
put
get d
EOF
shell_session help
expect_true "help lists the commands" grep -q 'commit' "$OUT"
expect_records "d${T}D${N}" "records after bad commands"
expect_true "bad commands report on stderr" test "$(grep -c '^vrn: ' "$ERR")" -ge 5

# --- author and date ------------------------------------------------------------
cat >"$WORK/author.in" <<'EOF'
put m data Ann 2020-01-02T03:04:05Z
get m
commit
EOF
shell_session author
if [ "$FLAVOUR" = collated ]; then
  expect_records "m${T}data${T}Ann${T}2020-01-02T03:04:05Z${N}" "a record with author and date"
  run get "$DB" m
  expect_success "m${T}data${T}Ann${T}2020-01-02T03:04:05Z${N}" "the committed record with author"
else
  expect_records "" "no record with author and date in byte order"
  expect_true "put with author and date in byte order is refused" grep -q '^vrn: ' "$ERR"
  run get "$DB" m
  expect_not_found "no record m in byte order"
fi

tool_finish
