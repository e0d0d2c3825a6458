#!/usr/bin/env bash
# Database files move between the Windows and the POSIX build, both ways, for
# both libraries: the Windows build (exchange.exe under Wine) writes its
# record set, the POSIX vrn tool checks the file and dumps it, and the dump
# must equal the one the Windows build makes of the same file; then the POSIX
# tool loads that dump into a new file, and the Windows build must find its
# whole record set there and dump it identically.
#   exchange_test.sh BIN_DIR VRN_TOOL WORK_DIR
set -euo pipefail
bin=$1 vrn=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
exchange() { wine "$bin/exchange.exe" "$@"; }
passed=0 failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "exchange_test: FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}
for flavor in vrn wex; do
  collate=()
  [ "$flavor" = wex ] && collate=(--collate)
  # Windows writes, POSIX reads.
  check "$flavor: Windows writes" exchange write "$flavor" "win-$flavor.db"
  check "$flavor: Windows dumps its own file" \
    bash -c "wine '$bin/exchange.exe' dump $flavor win-$flavor.db > win-$flavor.dump"
  check "$flavor: POSIX check of the Windows file" "$vrn" "${collate[@]}" check "win-$flavor.db"
  check "$flavor: POSIX dump of the Windows file" \
    bash -c "'$vrn' ${collate[*]} dump win-$flavor.db > posix-$flavor.dump"
  check "$flavor: both builds read the same records" cmp "win-$flavor.dump" "posix-$flavor.dump"
  # POSIX writes, Windows reads.
  check "$flavor: POSIX load" "$vrn" "${collate[@]}" load "posix-$flavor.db" "win-$flavor.dump"
  check "$flavor: Windows finds the record set in the POSIX file" \
    exchange verify "$flavor" "posix-$flavor.db"
  check "$flavor: Windows dumps the POSIX file" \
    bash -c "wine '$bin/exchange.exe' dump $flavor posix-$flavor.db > win-of-posix-$flavor.dump"
  check "$flavor: the same records came back" cmp "win-$flavor.dump" "win-of-posix-$flavor.dump"
done
echo "exchange: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
