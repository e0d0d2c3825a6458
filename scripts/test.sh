#!/usr/bin/env bash
# The one test command: installs missing tools, then configures, builds and
# runs every CTest test in three builds, build/ (RelWithDebInfo), build-asan/
# (AddressSanitizer and UndefinedBehaviorSanitizer) and build-check/ (the
# checking search, also fuzzed in build-fuzz-check/), builds a Release tree
# with clang (build-release/) and runs the tests of the built libraries and
# the tool there, and then the fuzz stage (scripts/fuzz.sh, clang and
# libFuzzer in build-fuzz/). Every stage always
# runs so one report shows every failure; the exit status is non-zero if any
# configure, build, test or fuzz step failed. Works from any directory.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
# shellcheck source=scripts/install-deps.sh
source scripts/install-deps.sh
vrn_install_deps clang  # the Release stage builds with clang

jobs=$(nproc)
# A hung test fails after this many seconds instead of holding up the run.
test_timeout=${VRN_TEST_TIMEOUT:-900}
started=$SECONDS
total_passed=0
total_failed=0
total_skipped=0
declare -a summary=()
status=0

# The exhaustive sweeps (every call failing once, every cut point, the long
# model runs; tests/support/sweep_sample.h) run in full in the normal stage.
# The sanitizer, checking and Windows stages take one case in $sweep_stride,
# from an offset the seed picks, a new seed each run unless
# VRN_SWEEP_SEED is given; the seed is printed here and by every sampled test.
sweep_stride=8
sweep_seed=${VRN_SWEEP_SEED:-$((RANDOM * 32768 + RANDOM))}
unset VRN_SWEEP_SAMPLE VRN_SWEEP_SEED
echo "=== sweeps: in full in the normal stage, one case in $sweep_stride elsewhere" \
  "(VRN_SWEEP_SAMPLE=$sweep_stride VRN_SWEEP_SEED=$sweep_seed)"

# ctest starts the tests of highest cost first, from the costs it recorded in
# a tree's Testing/Temporary/CTestCostData.txt. A fresh tree has none, and
# the slowest tests would start last and hold up the stage: it starts from
# tests/ctest_costs.txt, the seconds of the slow tests in the normal build on
# this machine (lines of "NAME RUNS SECONDS", RUNS 0 so that ctest's
# first measurement of a test replaces them; then ctest keeps its own).
seed_costs() {
  local costs="$1/Testing/Temporary/CTestCostData.txt"
  [ -e "$costs" ] && return 0
  mkdir -p "$(dirname "$costs")" && cp "$root/tests/ctest_costs.txt" "$costs" || true
}

# stage_done NAME RC PASSED FAILED SKIPPED T0 [LABEL]: a stage's line in the
# summary, "NAME: ok (N passed, F failed, S skipped, Ts)" when RC is 0, else
# with LABEL (default FAILED) for "ok" and the exit status set; its counts go
# into the totals.
stage_done() {
  local name=$1 rc=$2 passed=$3 failed=$4 skipped=$5 t0=$6 label=${7:-FAILED}
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  local counts="$passed passed, $failed failed, $skipped skipped, $((SECONDS - t0))s"
  if [ "$rc" -eq 0 ]; then
    summary+=("$name: ok ($counts)")
  else
    summary+=("$name: $label ($counts)")
    status=1
  fi
}

# run_step NAME COMMAND...: a stage that counts as one test, passed or failed.
run_step() {
  local name=$1 t0=$SECONDS rc=0
  shift
  "$@" || rc=$?
  if [ "$rc" -eq 0 ]; then
    stage_done "$name" 0 1 0 0 "$t0"
  else
    stage_done "$name" "$rc" 0 1 0 "$t0"
  fi
}

# run_build NAME DIR [cmake options...]: configure, build and test one tree.
# Called in an `||` list, where errexit is off, so every step checks its
# status; the stage's line goes into the summary, and it fails when a step did.
# CTEST_SELECT (optional, e.g. "-L host|tool") limits the tests run.
run_build() {
  local name=$1 dir=$2
  local -a select=()
  read -ra select <<<"${CTEST_SELECT:-}"
  shift 2
  local log="$dir/ctest-summary.log"
  local t0=$SECONDS
  echo "=== $name: configure ($dir)"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
    || { summary+=("$name: configure FAILED"); return 1; }
  echo "=== $name: build"
  cmake --build "$dir" -j"$jobs" || { summary+=("$name: build FAILED"); return 1; }
  echo "=== $name: test"
  seed_costs "$dir"
  local rc=0
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout "$test_timeout" \
    -j"$jobs" "${select[@]}" | tee "$log" || rc=$?
  # ctest closes with "N% tests passed, F tests failed out of T".
  # Skipped and disabled tests count as not failed there; they are listed as
  # "NN - NAME (Skipped)" or "(Disabled)".
  local line passed=0 failed=0 skipped
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\((Skipped|Disabled)\)$' "$log" || true)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=${BASH_REMATCH[1]}
    passed=$((BASH_REMATCH[2] - failed - skipped))
  fi
  stage_done "$name" "$rc" "$passed" "$failed" "$skipped" "$t0" "tests FAILED"
  [ "$rc" -eq 0 ]
}

# Both builds poison the buffers of the page pool (VRN_POOL_POISON), so that a
# use of a released buffer fails loudly; the option is off by default.
# The normal stage runs the sweeps in full and the readers-beside-a-writer
# test for a minute per library; the other stages keep its short default.
VRN_SWEEP_SAMPLE=1 VRN_READERS_SECONDS=60 run_build normal "$root/build" -DVRN_POOL_POISON=ON \
  -DVRN_WARNINGS_AS_ERRORS=ON || status=1

# The Python stage: the package in python/ against the libraries of build/,
# without a display so that no dialog or message box can open. The
# interpreter is the first python3 on the path that has pytest, else the
# system's. Its tests count one by one from pytest's closing line.
python_t0=$SECONDS
mkdir -p "$root/build"
python_log="$root/build/pytest-summary.log"
python=python3
if ! python3 -c 'import pytest' >/dev/null 2>&1 && [ -x /usr/bin/python3 ]; then
  python=/usr/bin/python3
fi
echo "=== python: test (python/tests against build/)"
python_rc=0
env -u DISPLAY -u WAYLAND_DISPLAY VRNWEX_LIBRARY_DIR="$root/build" \
  "$python" -m pytest -q -p no:cacheprovider "$root/python/tests" 2>&1 | tee "$python_log" \
  || python_rc=$?
# pytest closes with "N passed, F failed, S skipped, E errors in T".
python_passed=0 python_failed=0 python_skipped=0
python_line=$(grep -E '[0-9]+ (passed|failed|skipped|errors?)' "$python_log" | tail -n 1 || true)
[[ $python_line =~ ([0-9]+)\ passed ]] && python_passed=${BASH_REMATCH[1]}
[[ $python_line =~ ([0-9]+)\ failed ]] && python_failed=${BASH_REMATCH[1]}
[[ $python_line =~ ([0-9]+)\ errors? ]] && python_failed=$((python_failed + BASH_REMATCH[1]))
[[ $python_line =~ ([0-9]+)\ skipped ]] && python_skipped=${BASH_REMATCH[1]}
if [ "$python_rc" -ne 0 ] && [ "$python_failed" -eq 0 ]; then
  python_failed=1  # no test ran, or pytest itself failed
fi
stage_done python "$python_rc" "$python_passed" "$python_failed" "$python_skipped" "$python_t0" \
  "tests FAILED"

# A second build type and compiler: Release with clang, warnings as errors, so
# that optimised builds and the other compiler's warnings stay clean. Only the
# tests of the built shared libraries, the install and the tool run there
# (about a minute in all).
CC=clang CXX=clang++ CTEST_SELECT="-L ^(host|install|tool)$" \
  run_build release "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DVRN_WARNINGS_AS_ERRORS=ON \
  || status=1

# The sanitizer settings also apply while building: test discovery runs the
# instrumented test programs.
ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
  VRN_SWEEP_SAMPLE=$sweep_stride VRN_SWEEP_SEED=$sweep_seed \
  run_build sanitize "$root/build-asan" -DVRN_SANITIZE=ON -DVRN_POOL_POISON=ON \
  -DVRN_WARNINGS_AS_ERRORS=ON || status=1

# The checking stage: every test again in a build that runs the entry walk
# beside every bisection and compares every kept or remembered page with the
# file (VRN_CHECK_SEARCH), aborting on any difference; then the fuzz targets
# in the same mode, replayed and fuzzed as in the fuzz stage below.
VRN_SWEEP_SAMPLE=$sweep_stride VRN_SWEEP_SEED=$sweep_seed \
  run_build check "$root/build-check" -DVRN_CHECK_SEARCH=ON -DVRN_POOL_POISON=ON \
  -DVRN_WARNINGS_AS_ERRORS=ON || status=1
run_step "check fuzz" env VRN_FUZZ_CMAKE_ARGS=-DVRN_CHECK_SEARCH=ON \
  VRN_FUZZ_BUILD_DIR="$root/build-fuzz-check" bash scripts/fuzz.sh

# The fuzz stage: the libFuzzer targets built with clang, the kept inputs
# replayed and each target fuzzed for VRN_FUZZ_SECONDS (scripts/fuzz.sh). It
# counts as one test, passed or failed.
run_step fuzz bash scripts/fuzz.sh

# The bench stage: a smoke run of the side-by-side benchmark (10^4 records,
# every store; scripts/bench.sh --smoke) so it keeps building and running. It
# counts as one test, passed or failed; no timing is judged.
run_step bench bash scripts/bench.sh --smoke

# The Windows stage: the DLLs cross-built with MinGW-w64 into build-win32/,
# their exports checked, and their tests (the sweeps sampled), the file
# exchange with this build and a dialog screenshot run under Wine
# (scripts/windows.sh). It counts as one test, passed or failed.
run_step windows env VRN_SWEEP_SAMPLE="$sweep_stride" VRN_SWEEP_SEED="$sweep_seed" \
  bash scripts/windows.sh

echo
echo "=== summary ($((SECONDS - started))s)"
for entry in "${summary[@]}"; do
  echo "  $entry"
done
echo "tests: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit "$status"
