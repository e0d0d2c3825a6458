#!/usr/bin/env bash
# vrn load --merge, in one flavour: records stored into an existing database,
# replacing those with the same keys, committed once; a merge that fails at a
# line, into a missing file or into a file in the other key order changes
# nothing.
#
# usage: merge_test.sh VRN FLAVOUR
VRN=$1
. "$(dirname "$0")/tool_lib.sh"
tool_setup "$2"
DB=$WORK/base.db
HEADER=$(dump_header)

printf '%s\na\tone\nb\ttwo\nd\tfour\n' "$HEADER" >"$WORK/base.dump"
run load "$DB" "$WORK/base.dump"
expect_success "" "load of the base database" || tool_finish

# --- merges that go through: the dump after is that of the union ------------
# MERGED RECORD LINES (printf %b) | RECORD LINES EXPECTED AFTER (printf %b)
while IFS='|' read -r merged after; do
  run load "$WORK/base.db" "$WORK/base.dump" --force
  printf '%s\n%b' "$HEADER" "$merged" >"$WORK/merge.dump"
  run load "$DB" "$WORK/merge.dump" --merge
  expect_success "" "load --merge of: $merged"
  run dump "$DB"
  expect_success "$HEADER$N$(printf '%b' "$after")$N" "dump after the merge of: $merged"
  run check "$DB"
  expect_status 0 "check after the merge of: $merged"
  # The same from stdin.
  run load "$WORK/base.db" "$WORK/base.dump" --force
  run_in "$WORK/merge.dump" load "$DB" --merge
  expect_success "" "load --merge from stdin of: $merged"
  run dump "$DB"
  expect_success "$HEADER$N$(printf '%b' "$after")$N" "dump after the merge from stdin of: $merged"
done <<'EOF'
|a\tone\nb\ttwo\nd\tfour\n
c\tthree\n|a\tone\nb\ttwo\nc\tthree\nd\tfour\n
b\tTWO\n|a\tone\nb\tTWO\nd\tfour\n
0\tzero\nb\tTWO\ne\tfive\n|0\tzero\na\tone\nb\tTWO\nd\tfour\ne\tfive\n
b\tfirst\nb\tsecond\n|a\tone\nb\tsecond\nd\tfour\n
EOF
# Many records: the merge of the keys 1 to 600 into the base.
{
  echo "$HEADER"
  for i in $(seq 1 600); do printf 'k%04d\tdata %d\n' "$i" "$i"; done
} >"$WORK/many.dump"
run load "$WORK/base.db" "$WORK/base.dump" --force
run load "$DB" "$WORK/many.dump" --merge
expect_success "" "load --merge of 600 records"
run check "$DB"
expect_true "check counts 603 records after the merge" grep -q ' 603 records' "$OUT"

# --- merges that fail leave the file as it was ----------------------------------
run load "$WORK/base.db" "$WORK/base.dump" --force
cp "$DB" "$WORK/base.copy"
OTHER_HEADER="vrn-dump 1 collated"
[ "$FLAVOUR" = collated ] && OTHER_HEADER="vrn-dump 1 bytes"
# DUMP TEXT (printf %b; @H@ the header, @O@ the other flavour's) | LINE NAMED
while IFS='|' read -r text line; do
  text=${text//@H@/$HEADER}
  text=${text//@O@/$OTHER_HEADER}
  printf '%b' "$text" >"$WORK/bad.dump"
  run load "$DB" "$WORK/bad.dump" --merge
  expect_failure "load --merge failing at line $line: $text" "line $line"
  expect_same_file "$WORK/base.copy" "$DB" "a failed merge leaves the file (line $line: $text)"
done <<'EOF'
@O@\nc\tthree\n|1
@H@\nc\tthree\nb\n|3
@H@\nc\tthree\nb\tTWO\nx\tbad \\q escape\n|4
EOF
rm -f "$WORK/missing.db"
run load "$WORK/missing.db" "$WORK/base.dump" --merge
expect_failure "load --merge into a missing file" "does not exist"
expect_true "load --merge creates no file" test ! -e "$WORK/missing.db"
run load "$DB" "$WORK/base.dump" --merge --force
expect_usage "load --merge --force"
run load "$DB" "$WORK/base.dump"
expect_failure "load into an existing file names --merge" "--merge"

# --- a merge into a file in the other key order is refused --------------------
# ("B" sorts before "a" in byte order, after it in the collation.)
if [ "$FLAVOUR" = collated ]; then
  other=() other_header="vrn-dump 1 bytes" keys=(a B) merged=A fits="collated order: use it with --collate"
else
  other=(--collate) other_header="vrn-dump 1 collated" keys=(B a) merged=a fits="byte order: use it without --collate"
fi
printf '%s\n' "$HEADER" "${keys[0]}${T}1" "${keys[1]}${T}2" >"$WORK/order.dump"
run load "$WORK/order.db" "$WORK/order.dump"
expect_success "" "load of keys in $FLAVOUR order"
cp "$WORK/order.db" "$WORK/order.copy"
printf '%s\n' "$other_header" "${merged}${T}x" >"$WORK/other.dump"
run_plain "${other[@]}" load "$WORK/order.db" "$WORK/other.dump" --merge
expect_failure "load --merge into a file in the other order" "$fits"
expect_same_file "$WORK/order.copy" "$WORK/order.db" "a merge in the other order changes nothing"

tool_finish
