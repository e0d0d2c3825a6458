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

# --- quoted words ----------------------------------------------------------------
# Double quotes make one word of spaces and tabs; the text escapes work inside
# them, \" is a quote (inside quotes and out) and "\\" before a closing quote
# is a backslash. A quote left open fails that line only.
cat >"$WORK/quoted.in" <<'EOF'
put "two words" "x  y"
get "two words"
put "tab	here\x21" "a \"q\" b"
get tab\x09here!
put "back\\" y
get back\\
put a"b c"d z
get "ab cd"
put q\"uote Q
get "q\"uote"
get "open
put two words too many and more
commit
EOF
shell_session quoted
expect_records "two words${T}x  y${N}tab\\x09here!${T}a \"q\" b${N}back\\\\${T}y${N}ab cd${T}z${N}q\"uote${T}Q${N}" \
  "records of the session with quoted words"
expect_true "an open quote is reported" grep -q 'quote at column 5 is not closed' "$ERR"
expect_true "words beyond the quotes still count" grep -q 'wrong arguments: put two words' "$ERR"
run get "$DB" 'two words'
expect_success "two words${T}x  y${N}" "the committed record with a quoted key"

# --- --bail: the first failing command ends the session with its status ------
# INPUT (printf %b) | EXIT STATUS | KEYS COMMITTED | KEYS NOT IN THE FILE AFTER
while IFS='|' read -r input status present absent; do
  printf '%b' "$input" >"$WORK/bail.in"
  run_in "$WORK/bail.in" shell "$DB" --bail
  expect_status "$status" "shell --bail on: $input"
  [ "$status" = 0 ] || expect_true "shell --bail says where it stopped ($input)" \
    grep -q -- '--bail: stopped' "$ERR"
  for key in $present; do
    run get "$DB" "$key"
    expect_status 0 "shell --bail on: $input: $key committed"
  done
  for key in $absent; do
    run get "$DB" "$key"
    expect_not_found "shell --bail on: $input: no $key"
  done
done <<'EOF'
put b1 1\nget no-such-key\nput b2 2\ncommit\n|3||b1 b2
del no-such-key\nput b1 1\ncommit\n|3||b1
put b1 1\nbogus\ncommit\n|1||b1
put b1 1\nget "open\ncommit\n|1||b1
put b1 1\nput b\\q x\ncommit\n|1||b1
put b1 1\ncommit\nget b1 7\nput b2 2\ncommit\n|1|b1|b2
put b3 3\nget b3\nfirst\ncommit\n|0|b3|
EOF
# Without --bail the same failures leave the session going (exit 0).
printf 'get no-such-key\nput b4 4\ncommit\n' >"$WORK/nobail.in"
run_in "$WORK/nobail.in" shell "$DB"
expect_status 0 "shell without --bail goes on after a failure"
run get "$DB" b4
expect_success "b4${T}4${N}" "shell without --bail ran the commands after the failure"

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

# --- line editing at a terminal -----------------------------------------------
# Built with a line-editing library, the shell at a terminal keeps a history:
# the up arrow brings back the last line. Run on a pseudo-terminal by script(1).
if command -v script >/dev/null 2>&1 && command -v ldd >/dev/null 2>&1 &&
   ldd "$VRN" | grep -qE 'lib(readline|edit)\.'; then
  run put "$DB" hist-key hist-value
  # shellcheck disable=SC2016
  (printf 'get hist-key\n\033[A\n'; sleep 1) |
    VRN_TTY_CALL="${VRN_CALL[*]} shell $DB" timeout 20 script -q -c '$VRN_TTY_CALL' /dev/null \
    >"$OUT" 2>"$ERR" || true
  expect_true "the up arrow repeats the last line from the history" \
    test "$(grep -c "hist-key${T}hist-value" "$OUT")" -eq 2
fi

tool_finish
