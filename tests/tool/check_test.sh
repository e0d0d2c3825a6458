#!/usr/bin/env bash
# vrn check on a committed database of 400 records (three levels: root, branch
# pages, leaves) and on copies of it with one page damaged: an entry length,
# a key length or a key byte inside a leaf or branch page, a child pointer cut
# (beyond the file, or to a page already in the tree) and the header's magic.
# A clean file gives exit 0; each damaged copy exit 4 with the damaged page
# named first in what check prints. Last, keys in this flavour's order only,
# checked, stat-ed and changed in the other order.
#
# usage: check_test.sh VRN FLAVOUR MAKE_DUMP
VRN=$1
MAKE_DUMP=$3
. "$(dirname "$0")/tool_lib.sh"
tool_setup "$2"
DB=$WORK/clean.db
PAGE=3072

# Keys of 258 bytes make separators large enough for a third level.
pad=$(printf 'p%.0s' $(seq 250))
{
  dump_header
  for i in $(seq 1 400); do printf 'key%05d%s\tdata %d\n' "$i" "$pad" "$i"; done
} >"$WORK/clean.dump"
run load "$DB" "$WORK/clean.dump"
expect_success "" "load of 400 records" || tool_finish
run check "$DB"
expect_status 0 "check of the clean file"
run stat "$DB"
expect_status 0 "stat of the clean file"
expect_true "locating the pages" "$MAKE_DUMP" tree "$DB" >"$WORK/tree" || tool_finish
ROOT=$(awk '$1 == "root" { print $2 }' "$WORK/tree")
expect_true "stat names the root page $ROOT" \
  grep -Eqi "root.*[^0-9]$ROOT([^0-9]|\$)" "$OUT"
HEIGHT=$(($(awk '$1 == "leaf" { print $3; exit }' "$WORK/tree") + 1))
expect_true "the tree has three levels ($HEIGHT)" test "$HEIGHT" -eq 3 || tool_finish
FILE_PAGES=$(($(stat -c %s "$DB") / PAGE))

# Pages and offsets of the damage: the fifth leaf and its fourth entry, the
# second branch page below the root and its third entry.
read -r LEAF LEAF_ENTRY < <(awk '$1 == "leaf" && ++n == 5 { print $2, $8 }' "$WORK/tree")
BRANCH=$(awk '$1 == "branch" && $3 == 1 && ++n == 2 { print $2 }' "$WORK/tree")
# Entry offsets of that branch page follow from its pointer offsets: the entry
# after the one whose pointer ends at P starts at the next even offset.
mapfile -t BRANCH_POINTERS < <(awk -v p="$BRANCH" '$1 == "pointer" && $2 == p { print $3 }' \
  "$WORK/tree")
mapfile -t BRANCH_CHILDREN < <(awk -v p="$BRANCH" '$1 == "pointer" && $2 == p { print $4 }' \
  "$WORK/tree")
BRANCH_ENTRY=$(((BRANCH_POINTERS[1] + 4 + 1) & ~1))  # its third entry
ROOT_SECOND_POINTER=$(awk -v p="$ROOT" '$1 == "pointer" && $2 == p && ++n == 2 { print $3 }' \
  "$WORK/tree")

# le16/le32 VALUE: the little-endian bytes as printf escapes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() {
  local v=$(($1 & 0xFFFFFFFF))
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $(((v >> 8) & 255)) $(((v >> 16) & 255)) \
    $(((v >> 24) & 255))
}

# The current header: the higher generation in word 767.
generation() { od -A n -t u4 -j $(($1 * PAGE + 767 * 4)) -N 4 "$DB" | tr -d ' '; }
CURRENT_HEADER=0
[ "$(generation 1)" -gt "$(generation 0)" ] && CURRENT_HEADER=1

# WHAT | PAGE | OFFSET IN THE PAGE | BYTES (printf escapes) | PAGE TO BE NAMED
CASES="leaf entry length beyond the page|$LEAF|$LEAF_ENTRY|$(le16 32767)|$LEAF
leaf entry length odd and short|$LEAF|$LEAF_ENTRY|$(le16 3)|$LEAF
leaf key length beyond its entry|$LEAF|$((LEAF_ENTRY + 2))|$(le16 30000)|$LEAF
leaf key byte out of order (high)|$LEAF|$((LEAF_ENTRY + 4))|\\xff|$LEAF
leaf key byte out of order (low)|$LEAF|$((LEAF_ENTRY + 4))|\\x01|$LEAF
branch entry length beyond the page|$BRANCH|$BRANCH_ENTRY|$(le16 32767)|$BRANCH
branch entry length negative|$BRANCH|$BRANCH_ENTRY|$(le16 -8)|$BRANCH
branch separator out of order|$BRANCH|$((BRANCH_ENTRY + 2))|\\x01|$BRANCH
root first entry length short|$ROOT|0|$(le16 3)|$ROOT
branch child pointer beyond the file|$BRANCH|${BRANCH_POINTERS[2]}|$(le32 $((-(FILE_PAGES + 50))))|$BRANCH
branch child pointer to a header page|$BRANCH|${BRANCH_POINTERS[2]}|$(le32 -1)|$BRANCH
branch child pointer to a page met before|$BRANCH|${BRANCH_POINTERS[2]}|$(le32 "${BRANCH_CHILDREN[1]}")|$BRANCH
root child pointer beyond the file|$ROOT|$ROOT_SECOND_POINTER|$(le32 $((FILE_PAGES + 50)))|$ROOT
root child pointer to its own page|$ROOT|$ROOT_SECOND_POINTER|$(le32 "$ROOT")|$ROOT
header magic|$CURRENT_HEADER|0|\\x00|$CURRENT_HEADER"

while IFS='|' read -r what page offset bytes named; do
  cp "$DB" "$WORK/damaged.db"
  printf '%b' "$bytes" |
    dd of="$WORK/damaged.db" bs=1 seek=$((page * PAGE + offset)) conv=notrunc status=none
  expect_true "the damage changes the file ($what)" \
    test "$(cmp -s "$DB" "$WORK/damaged.db" && echo same)" != same || continue
  run check "$WORK/damaged.db"
  expect_damaged "check of: $what (page $page)" || continue
  first=$(cat "$OUT" "$ERR" | grep -Eo 'page [0-9]+' | head -n 1)
  echo "$what: $(head -n 1 "$OUT")"
  TOOL_CASES=$((TOOL_CASES + 1))
  if [ "$first" != "page $named" ]; then
    fail "check of: $what: names \"$first\" first, expected page $named"
  fi
done <<<"$CASES"

# A sound file whose keys ascend in this flavour's order only ("B" sorts before
# "a" in byte order, after it in the collation): check in the other order
# finds them out of order and points at the option that fits.
if [ "$FLAVOUR" = collated ]; then
  keys=(a B) other=() fits="collated order: check it with --collate"
else
  keys=(B a) other=(--collate) fits="byte order: check it without --collate"
fi
printf '%s\n' "$(dump_header)" "${keys[0]}${T}1" "${keys[1]}${T}2" >"$WORK/order.dump"
run load "$WORK/order.db" "$WORK/order.dump"
expect_success "" "load of keys in $FLAVOUR order"
run check "$WORK/order.db"
expect_status 0 "check of keys in $FLAVOUR order"
run_plain "${other[@]}" check "$WORK/order.db"
expect_damaged "check in the other order"
expect_true "check in the other order names the order that fits" grep -qF "$fits" "$OUT"
run_plain "${other[@]}" stat "$WORK/order.db"
expect_failure "stat in the other order" "${fits/check it/stat it}"
expect_true "stat in the other order does not call the file damaged" \
  test "$(grep -c damaged "$ERR")" = 0

# Changes in the other order are refused before anything changes, with the
# order that fits: put and del of keys around which the library, searching in
# the wrong order, meets keys that do not ascend in it.
cp "$WORK/order.db" "$WORK/order.copy"
if [ "$FLAVOUR" = collated ]; then
  wrong_keys=(A B 0 C '' '\x00')
else
  wrong_keys=(a A 0 '' '\x00')
fi
for key in "${wrong_keys[@]}"; do
  for command in "put x" put del; do
    args=("${command%% *}" "$WORK/order.db" "$key")
    [ "$command" = "put x" ] && args+=(x)
    run_plain "${other[@]}" "${args[@]}"
    expect_failure "${args[*]} in the other order" "${fits/check it/use it}"
    expect_same_file "$WORK/order.copy" "$WORK/order.db" "${args[*]} in the other order changes nothing"
  done
done

tool_finish
