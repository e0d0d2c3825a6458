#!/usr/bin/env bash
# How vrn fails, in one flavour: commands on a missing file or on a file that
# is no database, create and load refusing an existing file, stores and loads
# that fail part-way leaving the file as it was (exit 1, a "vrn: " message),
# check of a file that is no database (exit 4),
# and usage errors (exit 2, a "usage:" line) including --help; and --version.
#
# usage: failures_test.sh VRN FLAVOUR
VRN=$1
. "$(dirname "$0")/tool_lib.sh"
tool_setup "$2"
DB=$WORK/base.db
MISSING=$WORK/missing.db
NOT_DB=$WORK/text.db

printf '%s\na\tone\nb\ttwo\n' "$(dump_header)" >"$WORK/base.dump"
run load "$DB" "$WORK/base.dump"
expect_success "" "load of the base database" || tool_finish
cp "$DB" "$WORK/base.copy"
head -c 8192 /dev/urandom | base64 >"$NOT_DB"
cp "$NOT_DB" "$WORK/text.copy"

# --- commands on a missing file and on a file that is no database ---------
# Every command fails with a message and creates nothing; check finds a file
# that is no database damaged (exit 4).
while IFS='|' read -r what args; do
  for target in "$MISSING" "$NOT_DB"; do
    # shellcheck disable=SC2086
    run "${what}" "$target" $args
    if [ "$what" = check ] && [ "$target" = "$NOT_DB" ]; then
      expect_damaged "$what on $(basename "$target")"
    else
      expect_failure "$what on $(basename "$target")"
    fi
  done
  expect_true "$what does not create a missing file" test ! -e "$MISSING"
  expect_same_file "$WORK/text.copy" "$NOT_DB" "$what leaves a file that is no database alone"
done <<'EOF'
put|k v
get|k
get|k --mode 1
del|k
walk|
walk|--back
dump|
check|
stat|
shell|
EOF

# --- a write error on stdout fails the command --------------------------------
# Each command that prints, with stdout on /dev/full: exit 1, the reason on
# stderr, and the file untouched.
if [ -w /dev/full ]; then
  while IFS='|' read -r what args; do
    STATUS=0
    # shellcheck disable=SC2086
    "${VRN_CALL[@]}" $what "$DB" $args </dev/null >/dev/full 2>"$ERR" || STATUS=$?
    : >"$OUT"
    expect_failure "$what $args > /dev/full" "cannot write the output"
    expect_same_file "$WORK/base.copy" "$DB" "$what $args > /dev/full leaves the file"
  done <<'EOF'
get|a
get|a --raw
get|a --mode 1
walk|
walk|--back
walk|--from b --limit 1
walk|--json
dump|
stat|
stat|--json
check|
EOF
fi

# --- create and load refuse an existing file without --force ---------------
run create "$DB"
expect_failure "create over an existing database"
expect_same_file "$WORK/base.copy" "$DB" "a refused create leaves the file"
run create "$NOT_DB"
expect_failure "create over another file"
expect_same_file "$WORK/text.copy" "$NOT_DB" "a refused create leaves another file"
run load "$DB" "$WORK/base.dump"
expect_failure "load over an existing database"
expect_same_file "$WORK/base.copy" "$DB" "a refused load leaves the file"
run_in "$WORK/base.dump" load "$NOT_DB"
expect_failure "load from stdin over another file"
expect_same_file "$WORK/text.copy" "$NOT_DB" "a refused load leaves another file"
cp "$DB" "$WORK/forced.db"
run create "$WORK/forced.db" --force
expect_success "" "create --force over a database"
run dump "$WORK/forced.db"
expect_success "$(dump_header)$N" "create --force empties the database"

# --- a failed put leaves the file as it was ---------------------------------
head -c 3063 /dev/zero | tr '\0' 'y' >"$WORK/too-long"
run_in "$WORK/too-long" put "$DB" c -
expect_failure "put of 3063 data bytes from stdin"
expect_same_file "$WORK/base.copy" "$DB" "a failed put from stdin leaves the file"
run put "$DB" a "$(cat "$WORK/too-long")"
expect_failure "put replacing a record with 3063 data bytes"
expect_same_file "$WORK/base.copy" "$DB" "a failed replacing put leaves the file"
run get "$DB" a
expect_success "a${T}one$N" "the record a failed put would replace is unchanged"
run check "$DB"
expect_status 0 "check after the failed puts"

# --- a failed load names the line and leaves the target as it was ----------
# DUMP TEXT (printf %b) | LINE NAMED; loaded both into a new file and with
# --force over the base database.
HEADER_LINE=$(dump_header)
OTHER_HEADER="vrn-dump 1 collated"
[ "$FLAVOUR" = collated ] && OTHER_HEADER="vrn-dump 1 bytes"
LONG=$(head -c 3063 /dev/zero | tr '\0' 'z')
while IFS='|' read -r text line; do
  text=${text//@HEADER@/$HEADER_LINE}
  text=${text//@OTHER@/$OTHER_HEADER}
  text=${text//@LONG@/$LONG}
  printf '%b' "$text" >"$WORK/bad.dump"
  rm -f "$WORK/new.db"
  run load "$WORK/new.db" "$WORK/bad.dump"
  expect_failure "load of a dump failing at line $line (${text:0:40}...)" "line $line"
  expect_true "a failed load creates no file (line $line)" test ! -e "$WORK/new.db"
  run load "$DB" "$WORK/bad.dump" --force
  expect_failure "load --force of a dump failing at line $line"
  expect_same_file "$WORK/base.copy" "$DB" "a failed load --force leaves the file (line $line)"
done <<'EOF'
not a dump\na\tb\n|1
@OTHER@\na\tb\n|1
@HEADER@\na\tone\nb\n|3
@HEADER@\na\tone\nb\tx\ty\n|3
@HEADER@\na\tone\nb\tbad \\q escape\n|3
@HEADER@\na\tone\nb\t\\x4\n|3
@HEADER@\nk\\x4g\tdata\n|2
@HEADER@\na\tone\nb\ttwo\nc\t@LONG@\n|4
EOF
if [ "$FLAVOUR" = bytes ]; then
  # Author and date fields need a collated database.
  printf '%s\na\tone\tAnn\t2020-01-02T00:00:00Z\n' "$HEADER_LINE" >"$WORK/bad.dump"
  rm -f "$WORK/new.db"
  run load "$WORK/new.db" "$WORK/bad.dump"
  expect_failure "load of author and date into byte order" "line 2"
  expect_true "no file after a load with authors into byte order" test ! -e "$WORK/new.db"
else
  printf '%s\na\tone\tAnn\tyesterday\n' "$HEADER_LINE" >"$WORK/bad.dump"
  rm -f "$WORK/new.db"
  run load "$WORK/new.db" "$WORK/bad.dump"
  expect_failure "load of a bad date" "line 2"
  expect_true "no file after a load with a bad date" test ! -e "$WORK/new.db"
fi
rm -f "$WORK/new.db"
printf '' >"$WORK/empty.dump"
run load "$WORK/new.db" "$WORK/empty.dump"
expect_failure "load of an empty file"
expect_true "no file after the load of an empty file" test ! -e "$WORK/new.db"
run load "$WORK/new.db" "$WORK/no-such.dump"
expect_failure "load of a missing dump"
expect_true "no file after the load of a missing dump" test ! -e "$WORK/new.db"

# --- usage errors: exit 2, "usage:" first on stderr, the file untouched -----
# ARGUMENTS (@DB@ is the base database)
USAGE_CASES=$(
  cat <<'EOF'

bogus @DB@
get
create
put @DB@
get @DB@
del @DB@
get @DB@ a extra
del @DB@ a extra
put @DB@ a one two
walk @DB@ extra
get @DB@ a --mode 3
get @DB@ a --mode -3
get @DB@ a --mode x
get @DB@ a --mode 1x
get @DB@ a --mode
walk @DB@ --limit x
walk @DB@ --limit -1
get @DB@ a --bogus
--bogus get @DB@ a
get @DB@ a -x
get @DB@ a --force
put @DB@ a one --raw
put @DB@ a\q one
put @DB@ a one\q
put @DB@ a \x4
put @DB@ a \xg0
put @DB@ a trailing\
get @DB@ \x
del @DB@ a\y
walk @DB@ --from a\z
EOF
)
while IFS= read -r args; do
  args=${args//@DB@/$DB}
  # shellcheck disable=SC2086
  run $args
  expect_usage "vrn $args"
  expect_same_file "$WORK/base.copy" "$DB" "a usage error leaves the file (vrn $args)"
done <<<"$USAGE_CASES"
if [ "$FLAVOUR" = bytes ]; then
  for args in "--author Ann --date 0" "--author Ann --date 2020-01-02" "--date 1" "--author A"; do
    # shellcheck disable=SC2086
    run put "$DB" a new $args
    expect_usage "put $args without --collate"
    expect_same_file "$WORK/base.copy" "$DB" "put $args without --collate leaves the file"
  done
else
  for date in yesterday 2020-13-01 2020-02-30 2020-01-02T25:00:00 12x; do
    run put "$DB" a new --author Ann --date "$date"
    expect_true "put with the bad date $date fails" test "$STATUS" -ne 0
    expect_same_file "$WORK/base.copy" "$DB" "put with the bad date $date leaves the file"
  done
fi

# --- help: exit 0 and the usage on stdout -----------------------------------
while IFS= read -r args; do
  # shellcheck disable=SC2086
  run $args
  expect_status 0 "vrn $args"
  expect_true "vrn $args prints the usage" grep -qi '^usage:' "$OUT"
done <<'EOF'
--help
get --help
put --help
shell --help
EOF
run get --help
expect_true "vrn get --help shows get's arguments" grep -q 'get FILE KEY' "$OUT"
run --help
# STATUS MEANING: every exit status is listed with what it means.
while read -r status meaning; do
  expect_true "vrn --help gives exit status $status: $meaning" \
    grep -Eq "(^|[ ,:])$status $meaning" <(tr '\n' ' ' <"$OUT")
done <<'EOF'
0 success
1 failure
2 usage error
3 no such record
4 damage found by check
EOF
for command in create put get del walk dump load check stat shell; do
  expect_true "vrn --help lists $command" grep -qw "$command" "$OUT"
done

# --- version: exit 0 and one line "vrn VERSION", wherever the option stands --
# CTest sets VRN_VERSION to the project version; by hand any X.Y.Z passes.
version_line="vrn ${VRN_VERSION:-[0-9]+\.[0-9]+\.[0-9]+}"
for args in "--version" "get $DB a --version" "--version bogus"; do
  # shellcheck disable=SC2086
  run $args
  expect_status 0 "vrn $args"
  expect_true "vrn $args prints $version_line alone" \
    test "$(grep -cxE "$version_line" "$OUT")" = 1 -a "$(wc -l <"$OUT")" = 1
done

tool_finish
