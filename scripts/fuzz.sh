#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/, replays
# the kept corpora and regression inputs, then fuzzes each target for a while.
# Exits non-zero when the build fails or any input crashes, leaks, hangs or
# breaks a check. Works from any directory.
#
#   VRN_FUZZ_SECONDS       fuzzing time per target (default 60; 0: replay only)
#   VRN_FUZZ_TARGETS       targets to run (default: file_image api_calls)
#   VRN_FUZZ_KEEP_CORPUS   1: new inputs go into fuzz/corpus/<target>/ (default:
#                          a temporary directory, so the tree stays unchanged)
#   VRN_FUZZ_BUILD_DIR     build directory (default build-fuzz/)
#   VRN_FUZZ_SEED          libFuzzer seed (default 1, so a run can be repeated)
#   VRN_FUZZ_CMAKE_ARGS    further configure options, split on spaces (for
#                          example -DVRN_CHECK_SEARCH=ON, the checking search)
#
# Inputs that fail are kept in <build dir>/fuzz-artifacts/<target>/.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
# shellcheck source=scripts/install-deps.sh
source scripts/install-deps.sh
vrn_install_deps clang libclang-rt-14-dev

seconds=${VRN_FUZZ_SECONDS:-60}
targets=${VRN_FUZZ_TARGETS:-file_image api_calls}
build=${VRN_FUZZ_BUILD_DIR:-$root/build-fuzz}
keep_corpus=${VRN_FUZZ_KEEP_CORPUS:-0}

# A file image is at most 16 pages of 3072 bytes; call sequences stay short.
declare -A max_len=([file_image]=49152 [api_calls]=4096)
# The test command's short run stops after a number of inputs that the seeded
# run is known to pass, so that it never depends on how fast the machine is.
# Setting VRN_FUZZ_SECONDS (a longer run by hand) lifts the cap.
declare -A max_runs=([file_image]=60000 [api_calls]=15000)
if [ -n "${VRN_FUZZ_SECONDS:-}" ]; then max_runs=([file_image]=-1 [api_calls]=-1); fi

echo "=== fuzz: configure and build ($build)"
read -r -a extra_args <<<"${VRN_FUZZ_CMAKE_ARGS:-}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVRN_FUZZ=ON -DVRN_BUILD_TESTS=OFF -DVRN_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target $(for t in $targets; do echo "${t}_fuzzer"; done)

work=$(mktemp -d "${TMPDIR:-/tmp}/vrn-fuzz-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
declare -a results=()
for target in $targets; do
  fuzzer="$build/fuzz/${target}_fuzzer"
  corpus="$root/fuzz/corpus/$target"
  regressions="$root/fuzz/regressions/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$artifacts" "$corpus" "$regressions"
  # A fixed seed makes the run repeatable: the same inputs in the same order.
  common=(-seed="${VRN_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$target]:-4096}"
          -artifact_prefix="$artifacts/" -print_final_stats=1)
  log="$build/fuzz-$target.log"

  echo "=== fuzz: $target: replay corpus and regressions"
  if ! "$fuzzer" "${common[@]}" -runs=0 "$corpus" "$regressions" >"$log" 2>&1; then
    tail -n 40 "$log"
    results+=("$target: replay FAILED (inputs in $artifacts)")
    status=1
    continue
  fi

  if [ "$seconds" -le 0 ]; then
    results+=("$target: replay ok")
    continue
  fi
  echo "=== fuzz: $target: ${seconds}s"
  # New inputs go into the first directory only; the kept ones are read.
  into="$work/$target"
  [ "$keep_corpus" = 1 ] && into="$corpus"
  mkdir -p "$into"
  if ! "$fuzzer" "${common[@]}" -max_total_time="$seconds" -runs="${max_runs[$target]}" \
       "$into" "$corpus" "$regressions" \
       >"$log" 2>&1; then
    tail -n 60 "$log"
    results+=("$target: FAILED (inputs in $artifacts)")
    status=1
    continue
  fi
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  results+=("$target: ok ($runs runs in ${seconds}s)")
done

echo "=== fuzz: summary"
for entry in "${results[@]}"; do
  echo "  $entry"
done
exit "$status"
