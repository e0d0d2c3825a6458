#!/usr/bin/env bash
# shellcheck disable=SC2016 # awk programs in single quotes
# Dump and load round trips over many records whose keys and data hold every
# byte value. Byte order: 100,000 records loaded from a dump in generation
# order must dump exactly as the generator sorted them, and that dump loaded
# again must dump the same. Collated: 5,000 records (some with author and date)
# go dump -> load -> dump unchanged; the collation decides their order. Walks
# both ways must deliver the dump's lines.
#
# usage: roundtrip_test.sh VRN FLAVOUR MAKE_DUMP
VRN=$1
MAKE_DUMP=$3
. "$(dirname "$0")/tool_lib.sh"
tool_setup "$2"

if [ "$FLAVOUR" = bytes ]; then
  COUNT=100000
  expect_true "generating the dump" "$MAKE_DUMP" bytes "$COUNT" 20261221 \
    "$WORK/input.dump" "$WORK/expected.dump" || tool_finish
  # The load must put records in order itself: the input is not sorted.
  expect_true "the generated dump is not in key order" \
    test "$(cmp -s "$WORK/input.dump" "$WORK/expected.dump" && echo same)" != same
else
  COUNT=5000
  expect_true "generating the dump" "$MAKE_DUMP" collated "$COUNT" 20261221 \
    "$WORK/input.dump" || tool_finish
fi

run load "$WORK/first.db" "$WORK/input.dump"
expect_success "" "load of $COUNT generated records" || tool_finish
expect_true "a load with stderr on no terminal writes nothing there" test ! -s "$ERR"
run dump "$WORK/first.db"
expect_status 0 "dump of the loaded file"
mv "$OUT" "$WORK/first.dump"
expect_true "the dump starts with its header" \
  test "$(head -n 1 "$WORK/first.dump")" = "$(dump_header)"
if [ "$FLAVOUR" = bytes ]; then
  expect_same_file "$WORK/expected.dump" "$WORK/first.dump" \
    "the dump holds the generated records in byte order"
else
  # Keys equal under the collation replace each other; most keys are distinct.
  lines=$(($(wc -l <"$WORK/first.dump") - 1))
  expect_true "the dump holds most of the $COUNT records ($lines)" test "$lines" -gt $((COUNT * 9 / 10))
  expect_true "the dump holds records with author and date" \
    grep -qE "${T}[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\$" "$WORK/first.dump"
fi

if [ "$FLAVOUR" = bytes ] && command -v script >/dev/null; then
  # With stderr on a terminal, the load of this large dump shows its progress.
  STATUS=0
  script -qec "$(printf '%q ' "$VRN" load "$WORK/second.db" "$WORK/first.dump")" /dev/null \
    </dev/null >"$WORK/terminal" 2>&1 || STATUS=$?
  : >"$OUT"
  cp "$WORK/terminal" "$ERR"
  expect_status 0 "load of the dump on a terminal"
  expect_true "the load on a terminal shows its progress" grep -q '%' "$WORK/terminal"
else
  run load "$WORK/second.db" "$WORK/first.dump"
  expect_success "" "load of the dump"
fi
run dump "$WORK/second.db"
expect_status 0 "dump of the reloaded file"
mv "$OUT" "$WORK/second.dump"
expect_same_file "$WORK/first.dump" "$WORK/second.dump" "dump, load, dump gives the same text"

# Walks deliver the dump's record lines, forwards and backwards.
tail -n +2 "$WORK/first.dump" >"$WORK/lines"
run walk "$WORK/second.db"
expect_status 0 "walk"
expect_same_file "$WORK/lines" "$OUT" "walk delivers the dump's lines"
tac "$WORK/lines" >"$WORK/lines-back"
run walk "$WORK/second.db" --back
expect_status 0 "walk --back"
expect_same_file "$WORK/lines-back" "$OUT" "walk --back delivers the dump's lines reversed"

records=$(($(wc -l <"$WORK/lines")))
for db in first second; do
  run check "$WORK/$db.db"
  expect_status 0 "check of the $db file"
  run stat "$WORK/$db.db"
  expect_status 0 "stat of the $db file"
  expect_true "stat of the $db file gives $records records" awk -v n="$records" '
    tolower($0) ~ /records/ { for (i = 1; i <= NF; ++i) if ($i == n) found = 1 }
    END { exit !found }' "$OUT"
done

# Data that the collating library reads as a header (4 date bytes, an author,
# a NUL, more data) keep their stored bytes through dump and load. Where the
# 4 date bytes are 0, or the data miss the header's shape, get --raw gives the
# bytes as stored; with a date, the collated get shows the author apart.
header_like_data=(
  '\x00\x00\x00\x00ab\x00cd' # a "header" of date 0
  '\x00\x00\x00\x00a\x00'     # nothing follows the NUL: no header
  '\x00\x00\x00\x00a\x00\x00z' # the byte after the NUL is 0: no header
  'ABCDauth\x00payload'        # a "header" with a date and an author
)
run create "$WORK/shapes.db"
for i in "${!header_like_data[@]}"; do
  run put "$WORK/shapes.db" "k$i" "${header_like_data[$i]}"
  expect_status 0 "put of header-like data ${header_like_data[$i]}"
done
run dump "$WORK/shapes.db"
mv "$OUT" "$WORK/shapes.dump"
run load "$WORK/shapes2.db" "$WORK/shapes.dump"
expect_status 0 "load of the header-like records"
run dump "$WORK/shapes2.db"
expect_same_file "$WORK/shapes.dump" "$OUT" "header-like records: dump, load, dump gives the same"
for i in "${!header_like_data[@]}"; do
  data=${header_like_data[$i]}
  if [ "$FLAVOUR" = collated ] && [ "$data" = 'ABCDauth\x00payload' ]; then
    expect_true "the collated dump shows the author of $data" \
      grep -q "^k$i${T}payload${T}auth${T}" "$WORK/shapes.dump"
    continue
  fi
  printf '%b' "$data" >"$WORK/shape-expected"
  run get "$WORK/shapes2.db" "k$i" --raw
  expect_same_file "$WORK/shape-expected" "$OUT" "get --raw of $data after dump and load"
done

tool_finish
