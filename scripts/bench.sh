#!/usr/bin/env bash
# Builds and runs the side-by-side benchmark (bench/): installs the peer
# stores' development packages and gnuplot if missing, builds vrn_bench in
# build-bench/ (Release, no tests), and runs it. Works from any directory.
#
#   bash scripts/bench.sh            full run: 10^4, 10^5, 10^6 records and the
#                                    other runs; results in bench/results/
#   bash scripts/bench.sh --smoke    10^4 records, every store, well under a
#                                    minute; results in build-bench/smoke/
#   bash scripts/bench.sh ARGS...    other vrn_bench options (--counts=...,
#                                    --stores=..., --settings=..., --out=DIR)
#
# Scratch files go to a temporary directory under TMPDIR (or /tmp), removed
# afterwards. Exits non-zero when the build or any store's run fails.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
# shellcheck source=scripts/install-deps.sh
source scripts/install-deps.sh
vrn_install_deps pkg-config liblmdb-dev libsqlite3-dev libkyotocabinet-dev libleveldb-dev \
  libdb-dev gnuplot-nox

build=$root/build-bench
echo "=== bench: configure and build ($build)"
cmake -S "$root" -B "$build" -DVRN_BENCH=ON -DVRN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
cmake --build "$build" -j"$(nproc)" --target vrn_bench >/dev/null

out=$root/bench/results
for arg in "$@"; do
  case $arg in
    --smoke) out=$build/smoke ;;
    --out=*) out=${arg#--out=} ;;
  esac
done
echo "=== bench: run (results in $out)"
exec "$build/bench/vrn_bench" --out="$out" "$@"
