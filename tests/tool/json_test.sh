#!/usr/bin/env bash
# vrn walk --json and stat --json, in one flavour: valid JSON (read back with
# jq), the records' keys, data and authors as the dump's escaped texts (so the
# JSON gives the dump's lines back), and stat's numbers as its text shows them.
#
# usage: json_test.sh VRN FLAVOUR
VRN=$1
. "$(dirname "$0")/tool_lib.sh"
tool_setup "$2"
if ! command -v jq >/dev/null; then
  echo "no jq: nothing to read the JSON with; skipped"
  exit 0
fi
DB=$WORK/json.db
HEADER=$(dump_header)

# Keys and data with quotes, backslashes, escapes and bytes beyond ASCII.
{
  echo "$HEADER"
  # shellcheck disable=SC1003 # the backslashes are the dump's escapes
  printf '%s\n' 'a"quote	"data"' 'b\\back	slash\\' 'c\x09tab	\x00\x01\xff' 'd	' 'e{}[],:	x y'
  [ "$FLAVOUR" = collated ] && printf 'm\tdata\tAnn "A" \\\\\t2020-01-02T03:04:05Z\n'
} >"$WORK/records.dump"
run load "$DB" "$WORK/records.dump"
expect_success "" "load of the records" || tool_finish
run dump "$DB"
tail -n +2 "$OUT" >"$WORK/lines"

# The dump's record lines from walk --json's array.
json_lines() {
  jq -r '.[] | [.key, .data] + (if has("author") then [.author, .date] else [] end) | join("\t")' "$OUT"
}

# WALK OPTIONS | SED ON THE DUMP'S LINES FOR WHAT IS EXPECTED
while IFS='|' read -r options expected; do
  # shellcheck disable=SC2086
  run walk "$DB" --json $options
  expect_status 0 "walk --json $options"
  expect_true "walk --json $options is valid JSON" jq -e 'type == "array"' "$OUT" >/dev/null
  sed -n "$expected" "$WORK/lines" >"$WORK/expected"
  json_lines >"$WORK/got"
  expect_same_file "$WORK/expected" "$WORK/got" "walk --json $options gives the dump's lines"
done <<'EOF'
|p
--limit 2|1,2p
--from c --limit 1|3p
--from e|5,$p
EOF
run walk "$DB" --json --back
json_lines >"$WORK/got"
tac "$WORK/lines" >"$WORK/expected"
expect_same_file "$WORK/expected" "$WORK/got" "walk --json --back gives the dump's lines backwards"
run walk "$DB" --json --limit 0
expect_success "[]$N" "walk --json of no records"
run create "$WORK/empty.db"
run walk "$WORK/empty.db" --json
expect_success "[]$N" "walk --json of an empty database"
run walk "$DB" --json --limit 1
expect_success "[$N{\"key\":\"a\\\"quote\",\"data\":\"\\\"data\\\"\"}$N]$N" \
  "walk --json: one object a line, quotes escaped"

# --- stat --json: the numbers stat prints ----------------------------------------
for db in "$DB" "$WORK/empty.db"; do
  run stat "$db"
  cp "$OUT" "$WORK/stat.txt"
  run stat "$db" --json
  expect_status 0 "stat --json of $(basename "$db")"
  expect_true "stat --json is one JSON object" jq -e 'type == "object"' "$OUT" >/dev/null
  cp "$OUT" "$WORK/stat.json"
  # JSON FIELD | THE LINE OF stat AND ITS WORD THAT HOLDS IT
  while read -r field text_line word; do
    text_line=${text_line//_/ }
    want=$(awk -v l="$text_line" -v w="$word" 'index($0, l) == 1 { v = $(w); gsub(/[()]/, "", v); print v }' "$WORK/stat.txt")
    got=$(jq -r ".$field" "$WORK/stat.json")
    TOOL_CASES=$((TOOL_CASES + 1))
    if [ -z "$want" ] || [ "$got" != "$want" ]; then
      fail "stat --json of $(basename "$db"): $field is $got, stat says \"$want\""
    fi
  done <<'EOF'
key_order key_order 3
generation generation 2
file_pages file_pages 3
pages_in_use pages_in_use 4
free_pages free_pages 3
pending_pages pending_pages 3
root_page root_page 3
height height 2
records records 2
key_bytes key_bytes 3
data_bytes data_bytes 3
leaf_pages leaf_fill 4
EOF
  # shellcheck disable=SC2016 # $f is jq's
  expect_true "stat --json names the file" jq -e --arg f "$db" '.file == $f' "$WORK/stat.json"
done
run stat "$DB" --json
expect_true "stat --json counts the records" \
  jq -e ".records == $(wc -l <"$WORK/lines")" "$OUT"
expect_true "stat --json has the pages per level, the root first" \
  jq -e '(.pages_per_level | length) == .height and .pages_per_level[0] == 1' "$OUT"

tool_finish
