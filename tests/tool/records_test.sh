#!/usr/bin/env bash
# shellcheck disable=SC2016 # awk programs in single quotes
# The record commands of vrn on a small database, in one flavour (bytes or
# collated): create, put (text, escapes, stdin data, author and date), get in
# every mode and --raw, del, walk, dump, load, check and stat. Each command is
# checked by what it prints and, for the changing ones, by what the file holds
# afterwards.
#
# usage: records_test.sh VRN FLAVOUR
VRN=$1
. "$(dirname "$0")/tool_lib.sh"
tool_setup "$2"
DB=$WORK/small.db
HEADER="$(dump_header)$N"

# --- create: an empty, sound database ----------------------------------------
run create "$DB"
expect_success "" "create"
expect_true "create makes the file" test -f "$DB"
run dump "$DB"
expect_success "$HEADER" "dump of an empty database"
run walk "$DB"
expect_success "" "walk of an empty database"
run walk "$DB" --back
expect_success "" "walk --back of an empty database"
run get "$DB" b --mode 1
expect_not_found "get on an empty database"
run check "$DB"
expect_status 0 "check of an empty database"

# --- put and get on the records b, d, f --------------------------------------
run put "$DB" b B-data
expect_success "" "put b"
run put "$DB" f F-data
expect_success "" "put f"
run put "$DB" d "first d"
expect_success "" "put d"
run put "$DB" d "D data"
expect_success "" "put replacing d"
run get "$DB" d
expect_success "d${T}D data$N" "get of the replaced record (default mode 0)"
run get "$DB" d --raw
expect_success "D data" "get --raw"
run get --raw "$DB" --mode=0 d
expect_success "D data" "get with the options before FILE, --mode=N"

declare -A DATA=([b]=B-data [d]="D data" [f]=F-data)
# KEY MODE FOUND (- for none): every mode on both sides of, and on, each key.
while read -r key mode want; do
  run get "$DB" "$key" --mode "$mode"
  if [ "$want" = - ]; then
    expect_not_found "get $key --mode $mode"
  else
    expect_success "$want$T${DATA[$want]}$N" "get $key --mode $mode"
  fi
done <<'EOF'
d 0 d
c 0 -
a 0 -
g 0 -
d 1 d
c 1 d
a 1 b
g 1 -
d 2 f
c 2 d
a 2 b
f 2 -
d -1 d
c -1 b
g -1 f
a -1 -
d -2 b
e -2 d
g -2 f
b -2 -
EOF

# --- walk: ARGS | KEYS delivered in order -------------------------------------
while IFS='|' read -r args keys; do
  expected=""
  for k in $keys; do expected+="$k$T${DATA[$k]}$N"; done
  # shellcheck disable=SC2086
  run walk "$DB" $args
  expect_success "$expected" "walk $args"
done <<'EOF'
|b d f
--back|f d b
--from c|d f
--from d|d f
--from g|
--from c --back|b
--from d --back|d b
--from a --back|
--from=e --back|d b
--limit 2|b d
--limit 5|b d f
--limit 0|
--back --limit 1|f
--from c --limit 1|d
EOF

# --- dump, check and stat of the three records --------------------------------
run dump "$DB"
expect_success "${HEADER}b${T}B-data${N}d${T}D data${N}f${T}F-data$N" "dump"
cp "$OUT" "$WORK/small.dump"
run check "$DB"
expect_status 0 "check of a sound database"
run stat "$DB"
expect_status 0 "stat"
for field in generation pages level fill records bytes; do
  expect_true "stat names \"$field\"" grep -qi "$field" "$OUT"
done
expect_true "stat gives 3 records" awk 'tolower($0) ~ /records/ {
    for (i = 1; i <= NF; ++i) if ($i == "3") found = 1 } END { exit !found }' "$OUT"

# --- del -------------------------------------------------------------------------
cp "$DB" "$WORK/before-del.db"
run del "$DB" c
expect_not_found "del of an absent key"
expect_same_file "$WORK/before-del.db" "$DB" "a failed del leaves the file as it was"
run del "$DB" d
expect_success "" "del of a present key"
run get "$DB" d
expect_not_found "get after del"
run dump "$DB"
expect_success "${HEADER}b${T}B-data${N}f${T}F-data$N" "dump after del"
run del "$DB" d
expect_not_found "del of the key already deleted"
run check "$DB"
expect_status 0 "check after del"

# --- load -------------------------------------------------------------------------
run load "$WORK/from-file.db" "$WORK/small.dump"
expect_success "" "load from a dump file"
run dump "$WORK/from-file.db"
expect_success "$(cat "$WORK/small.dump")$N" "dump of the loaded file"
run_in "$WORK/small.dump" load "$WORK/from-stdin.db"
expect_success "" "load from stdin (no DUMP)"
run dump "$WORK/from-stdin.db"
expect_success "$(cat "$WORK/small.dump")$N" "dump of the file loaded from stdin"
run_in "$WORK/small.dump" load "$WORK/from-dash.db" -
expect_success "" "load from stdin (DUMP -)"
run dump "$WORK/from-dash.db"
expect_success "$(cat "$WORK/small.dump")$N" "dump of the file loaded from -"
# An unsorted dump with Windows line ends loads into key order.
printf '%s\r\nz\tlast\r\na\tfirst\r\n' "$(dump_header)" >"$WORK/unsorted.dump"
run load "$WORK/unsorted.db" "$WORK/unsorted.dump"
expect_success "" "load of an unsorted dump with CR LF lines"
run dump "$WORK/unsorted.db"
expect_success "${HEADER}a${T}first${N}z${T}last$N" "dump of the unsorted load"
run load "$DB" "$WORK/unsorted.dump" --force
expect_success "" "load --force over an existing database"
run dump "$DB"
expect_success "${HEADER}a${T}first${N}z${T}last$N" "dump after load --force"

# --- escapes: ARG | DUMP FORM | BYTES (printf %b) -----------------------------
# As data in both flavours; as keys in byte order (the collation folds and
# skips some of these bytes, so there they would not stay distinct keys).
n=0
while IFS='|' read -r arg form bytes; do
  n=$((n + 1))
  run put "$DB" "e$n" "$arg"
  expect_success "" "put of data $arg"
  run get "$DB" "e$n" --raw
  printf '%b' "$bytes" >"$WORK/bytes"
  expect_same_file "$WORK/bytes" "$OUT" "get --raw of data $arg"
  run get "$DB" "e$n"
  expect_success "e$n$T$form$N" "get of data $arg"
  if [ "$FLAVOUR" = bytes ]; then
    run put "$DB" "$arg" "key $n"
    expect_success "" "put of key $arg"
    run get "$DB" "$form"
    expect_success "$form${T}key $n$N" "get of key $arg by its dump form"
  fi
done <<'EOF'
plain text|plain text|plain text
a\tb|a\x09b|a\x09b
a\nb|a\x0ab|a\x0ab
a\rb|a\x0db|a\x0db
a\0b|a\x00b|a\x00b
\x41\x7e\x20|A~ |A~ 
\xFF\xfe\x80\x7f\x1f|\xff\xfe\x80\x7f\x1f|\xff\xfe\x80\x7f\x1f
back\\slash|back\\slash|back\x5cslash
\\x41|\\x41|\x5cx41
EOF
run put "$DB" e0 ""
expect_success "" "put of empty data"
run get "$DB" e0
expect_success "e0$T$N" "get of empty data"
run put "$DB" e00
expect_success "" "put without DATA"
run get "$DB" e00
expect_success "e00$T$N" "get of the record stored without DATA"

# A key that starts with "-" after --; a lone "-" is a key, not an option.
run put "$DB" -- -dash "after --"
expect_success "" "put of a key starting with - after --"
run get "$DB" -- -dash
expect_success "-dash${T}after --$N" "get of a key starting with - after --"
run get "$DB" -
expect_not_found "get of the key \"-\""

# --- data from stdin --------------------------------------------------------------
# (No NUL in bytes 4 to 29: the collating library would read such data as
# carrying an author and a date.)
printf 'l1\0\xff\nline 2\t\\x00 end\n' >"$WORK/stdin-data"
run_in "$WORK/stdin-data" put "$DB" s -
expect_success "" "put with data from stdin"
run get "$DB" s --raw
expect_same_file "$WORK/stdin-data" "$OUT" "get --raw of the data read from stdin"
run get "$DB" s
expect_success "s${T}l1\\x00\\xff\\x0aline 2\\x09\\\\x00 end\\x0a$N" "get of the stdin data"
run_in /dev/null put "$DB" s0 -
expect_success "" "put with empty stdin"
run get "$DB" s0
expect_success "s0$T$N" "get of the empty stdin data"
# The largest data a record holds, from stdin.
head -c 3062 /dev/zero | tr '\0' 'x' >"$WORK/largest"
run_in "$WORK/largest" put "$DB" big -
expect_success "" "put of 3062 data bytes"
run get "$DB" big --raw
expect_same_file "$WORK/largest" "$OUT" "get --raw of 3062 data bytes"
run check "$DB"
expect_status 0 "check after the puts"

# --- the key order of the flavour ----------------------------------------------
# In the collated flavour "M\xdcLLER" (upper case, Windows-1252) finds the
# record "M\xfcller"; in byte order it does not.
run put "$DB" 'M\xfcller' umlaut
expect_success "" "put of M\\xfcller"
run get "$DB" 'M\xdcLLER'
if [ "$FLAVOUR" = collated ]; then
  expect_success "M\\xfcller${T}umlaut$N" "collated get of M\\xdcLLER"
  run_plain get "$DB" 'M\xdcLLER' --collate
  expect_success "M\\xfcller${T}umlaut$N" "--collate after the arguments"
else
  expect_not_found "byte-order get of M\\xdcLLER"
fi

# --- author and date (collated) ---------------------------------------------------
if [ "$FLAVOUR" = collated ]; then
  # DATE ARGUMENT | DATE IN THE DUMP
  n=0
  while IFS='|' read -r date shown; do
    n=$((n + 1))
    run put "$DB" "w$n" "text $n" --author 'Ann \xe9' --date "$date"
    expect_success "" "put with --date $date"
    run get "$DB" "w$n"
    expect_success "w$n${T}text $n${T}Ann \\xe9$T$shown$N" "get of the record dated $date"
    run get "$DB" "w$n" --raw
    expect_success "text $n" "get --raw of the record dated $date"
  done <<'EOF'
1577934245|2020-01-02T03:04:05Z
2020-01-02T03:04:05Z|2020-01-02T03:04:05Z
2020-01-02T03:04:05|2020-01-02T03:04:05Z
2020-01-02|2020-01-02T00:00:00Z
1|1970-01-01T00:00:01Z
2147483647|2038-01-19T03:14:07Z
EOF
  run put --author Bob --date 86400 "$DB" wfront "options first"
  expect_success "" "put with --author and --date before FILE"
  run get "$DB" wfront
  expect_success "wfront${T}options first${T}Bob${T}1970-01-02T00:00:00Z$N" \
    "get of the record put with options first"
  run put "$DB" w0 "no date" --author Ann --date 0
  expect_success "" "put with --date 0"
  run get "$DB" w0
  expect_success "w0${T}no date$N" "--date 0 stores neither author nor date"
  # A dump keeps author and date, and a load gives them back.
  run dump "$DB"
  expect_status 0 "dump with authors"
  expect_true "the dump holds the author and date line" \
    grep -qxF "w1${T}text 1${T}Ann \\xe9${T}2020-01-02T03:04:05Z" "$OUT"
  cp "$OUT" "$WORK/authors.dump"
  run load "$WORK/authors.db" "$WORK/authors.dump"
  expect_success "" "load of a dump with authors"
  run dump "$WORK/authors.db"
  expect_success "$(cat "$WORK/authors.dump")$N" "dump, load, dump with authors"
  run get "$WORK/authors.db" wfront
  expect_success "wfront${T}options first${T}Bob${T}1970-01-02T00:00:00Z$N" \
    "get of a loaded record with author"
fi

run check "$DB"
expect_status 0 "check at the end"
tool_finish
