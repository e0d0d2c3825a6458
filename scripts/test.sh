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

# run_build NAME DIR [cmake options...]: configure, build and test one tree.
# Called in an `if`, where errexit is off, so every step checks its status.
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
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  local counts="$passed passed, $failed failed, $skipped skipped, $((SECONDS - t0))s"
  if [ "$rc" -ne 0 ]; then
    summary+=("$name: tests FAILED ($counts)")
    return 1
  fi
  summary+=("$name: ok ($counts)")
}

# Both builds poison the buffers of the page pool (VRN_POOL_POISON), so that a
# use of a released buffer fails loudly; the option is off by default.
# The normal stage runs the readers-beside-a-writer test for a minute per
# library; the other stages keep its short default.
if ! VRN_READERS_SECONDS=60 run_build normal "$root/build" -DVRN_POOL_POISON=ON \
     -DVRN_WARNINGS_AS_ERRORS=ON; then
  status=1
fi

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
total_passed=$((total_passed + python_passed))
total_failed=$((total_failed + python_failed))
total_skipped=$((total_skipped + python_skipped))
python_counts="$python_passed passed, $python_failed failed, $python_skipped skipped"
python_counts+=", $((SECONDS - python_t0))s"
if [ "$python_rc" -eq 0 ]; then
  summary+=("python: ok ($python_counts)")
else
  summary+=("python: tests FAILED ($python_counts)")
  status=1
fi

# A second build type and compiler: Release with clang, warnings as errors, so
# that optimised builds and the other compiler's warnings stay clean. Only the
# tests of the built shared libraries, the install and the tool run there
# (about a minute in all).
if ! CC=clang CXX=clang++ CTEST_SELECT="-L ^(host|install|tool)$" \
     run_build release "$root/build-release" -DCMAKE_BUILD_TYPE=Release \
     -DVRN_WARNINGS_AS_ERRORS=ON; then
  status=1
fi

# The sanitizer settings also apply while building: test discovery runs the
# instrumented test programs.
if ! ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
     UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
     run_build sanitize "$root/build-asan" -DVRN_SANITIZE=ON -DVRN_POOL_POISON=ON \
     -DVRN_WARNINGS_AS_ERRORS=ON; then
  status=1
fi

# The checking stage: every test again in a build that runs the entry walk
# beside every bisection and compares every kept or remembered page with the
# file (VRN_CHECK_SEARCH), aborting on any difference; then the fuzz targets
# in the same mode, replayed and fuzzed as in the fuzz stage below.
if ! run_build check "$root/build-check" -DVRN_CHECK_SEARCH=ON -DVRN_POOL_POISON=ON \
     -DVRN_WARNINGS_AS_ERRORS=ON; then
  status=1
fi
check_fuzz_t0=$SECONDS
if VRN_FUZZ_CMAKE_ARGS=-DVRN_CHECK_SEARCH=ON VRN_FUZZ_BUILD_DIR="$root/build-fuzz-check" \
   bash scripts/fuzz.sh; then
  total_passed=$((total_passed + 1))
  summary+=("check fuzz: ok (1 passed, 0 failed, 0 skipped, $((SECONDS - check_fuzz_t0))s)")
else
  total_failed=$((total_failed + 1))
  summary+=("check fuzz: FAILED (0 passed, 1 failed, 0 skipped, $((SECONDS - check_fuzz_t0))s)")
  status=1
fi

# The fuzz stage: the libFuzzer targets built with clang, the kept inputs
# replayed and each target fuzzed for VRN_FUZZ_SECONDS (scripts/fuzz.sh). It
# counts as one test, passed or failed.
fuzz_t0=$SECONDS
if bash scripts/fuzz.sh; then
  total_passed=$((total_passed + 1))
  summary+=("fuzz: ok (1 passed, 0 failed, 0 skipped, $((SECONDS - fuzz_t0))s)")
else
  total_failed=$((total_failed + 1))
  summary+=("fuzz: FAILED (0 passed, 1 failed, 0 skipped, $((SECONDS - fuzz_t0))s)")
  status=1
fi

# The bench stage: a smoke run of the side-by-side benchmark (10^4 records,
# every store; scripts/bench.sh --smoke) so it keeps building and running. It
# counts as one test, passed or failed; no timing is judged.
bench_t0=$SECONDS
if bash scripts/bench.sh --smoke; then
  total_passed=$((total_passed + 1))
  summary+=("bench: ok (1 passed, 0 failed, 0 skipped, $((SECONDS - bench_t0))s)")
else
  total_failed=$((total_failed + 1))
  summary+=("bench: FAILED (0 passed, 1 failed, 0 skipped, $((SECONDS - bench_t0))s)")
  status=1
fi

# The Windows stage: the DLLs cross-built with MinGW-w64 into build-win32/,
# their exports checked, and their tests, the file exchange with this build and
# a dialog screenshot run under Wine (scripts/windows.sh). It counts as one
# test, passed or failed.
windows_t0=$SECONDS
if bash scripts/windows.sh; then
  total_passed=$((total_passed + 1))
  summary+=("windows: ok (1 passed, 0 failed, 0 skipped, $((SECONDS - windows_t0))s)")
else
  total_failed=$((total_failed + 1))
  summary+=("windows: FAILED (0 passed, 1 failed, 0 skipped, $((SECONDS - windows_t0))s)")
  status=1
fi

echo
echo "=== summary ($((SECONDS - started))s)"
for entry in "${summary[@]}"; do
  echo "  $entry"
done
echo "tests: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit "$status"
