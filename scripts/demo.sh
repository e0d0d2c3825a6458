#!/usr/bin/env bash
# The demo command: installs missing tools, builds the libraries and the `vrn`
# tool in build/, then shows the tool at work on the sample dump shipped in
# tools/vrn/sample.dump (the chemical elements by name): load, nearest-key
# lookups, walks both ways, a change, check and stat. With a DIR argument the
# database is left there (DIR/elements.db); without, a temporary directory is
# used and removed.
set -euo pipefail

caller_dir=$(pwd)
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
# shellcheck source=scripts/install-deps.sh
source scripts/install-deps.sh
vrn_install_deps

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING
cmake --build "$root/build" -j"$(nproc)" --target vrn

cd "$caller_dir"
if [ $# -ge 1 ]; then
  dir=$1
  mkdir -p "$dir"
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vrn-demo.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
db="$dir/elements.db"
vrn="$root/build/tools/vrn"

show() {
  echo "\$ vrn $*"
  "$vrn" "$@"
  echo
}

show load "$db" "$root/tools/vrn/sample.dump" --force
show get "$db" gold
show get "$db" gol --mode 1      # the first key at or after "gol"
show get "$db" gol --mode -1     # the last key at or before "gol"
show walk "$db" --from n --limit 4
show walk "$db" --back --limit 3
show put "$db" unobtainium 'symbol=Uo number=0'
show get "$db" unob --mode 1
show del "$db" unobtainium
show check "$db"
show stat "$db"
echo "\$ vrn dump $db | head -n 4"
"$vrn" dump "$db" | head -n 4
