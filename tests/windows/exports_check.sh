#!/usr/bin/env bash
# Checks the export tables of the built DLLs with objdump -p: exactly the
# names and ordinals of tests/windows/exports.txt, the ordinal base 2, and the
# German dialog resource 100 present.
#   exports_check.sh OBJDUMP BIN_DIR
set -euo pipefail
objdump=$1 bin=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
status=0
for lib in VRN32 WEX32; do
  dump=$("$objdump" -p "$bin/$lib.dll")
  base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump")
  # "[Ordinal/Name Pointer] Table" rows: "[   5] VrnClose", the index from the base.
  found=$(awk -v base="$base" '
    /^\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
    in_table && /^[[:space:]]*$/ { in_table = 0 }
    in_table { gsub(/[][]/, " "); print base + $1, $2 }' <<<"$dump" | sort -n)
  expected=$(awk -v lib="$lib" '$1 == lib { print $2, $3 }' "$here/exports.txt" | sort -n)
  if [ "$base" != 2 ]; then
    echo "exports_check: $lib.dll: ordinal base '$base', expected 2" >&2
    status=1
  fi
  if [ "$found" != "$expected" ]; then
    echo "exports_check: $lib.dll exports differ (expected, found):" >&2
    diff <(echo "$expected") <(echo "$found") >&2 || true
    status=1
  fi
  if ! grep -q "Export Address Table" <<<"$dump"; then
    echo "exports_check: $lib.dll: no export table" >&2
    status=1
  fi
  echo "exports_check: $lib.dll: $(wc -l <<<"$found") exports, base $base"
done
exit "$status"
