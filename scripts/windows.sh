#!/usr/bin/env bash
# The Windows stage: cross-builds VRN32.dll and WEX32.dll for 32-bit Windows
# with MinGW-w64 into build-win32/ (toolchain cmake/mingw-i686.cmake), checks
# their export tables with objdump, runs the Windows test programs under Wine
# on a virtual X display (CTest in build-win32/), exchanges database files
# with the POSIX build's vrn tool (built into build-win32/host-tool/), and
# saves a screenshot of the filter dialog to
# build-win32/artifacts/filter-dialog.png. Installs what it needs first
# (quietly, only what is missing). Exits non-zero when any step fails; every
# step runs so one report shows every failure. Works from any directory.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=$root/build-win32
started=$SECONDS

# shellcheck source=scripts/install-deps.sh
source scripts/install-deps.sh
# Wine's 32-bit half comes from the i386 architecture.
if command -v dpkg >/dev/null 2>&1 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386 || { echo "windows: cannot add the i386 architecture" >&2; exit 1; }
fi
vrn_install_deps g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 googletest xvfb xauth \
  imagemagick || exit 1

jobs=$(nproc)
status=0
declare -a summary=()
step() {  # step NAME COMMAND...: runs one step, notes its result
  local name=$1 t0=$SECONDS
  shift
  echo "=== windows: $name"
  if "$@"; then
    summary+=("$name: ok ($((SECONDS - t0))s)")
  else
    summary+=("$name: FAILED ($((SECONDS - t0))s)")
    status=1
    return 1
  fi
}

built=1
step "configure" cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DVRN_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || built=0
if [ "$built" -eq 1 ]; then
  step "build" cmake --build "$build" -j"$jobs" -- --no-print-directory >/dev/null || built=0
fi
# The POSIX side of the file exchange: only the vrn tool and its libraries.
tool_built=1
step "host tool" bash -c "cmake -S '$root' -B '$build/host-tool' -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVRN_BUILD_TESTS=OFF >/dev/null && cmake --build '$build/host-tool' -j$jobs --target vrn VRN32 WEX32 \
  >/dev/null" || tool_built=0

# Wine in a prefix of its own, quiet, without the optional runtime installers.
export WINEPREFIX=$build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8  # the ANSI code page 1252
xvfb=(xvfb-run -a -s "-screen 0 1024x768x24")

if [ "$built" -eq 1 ]; then
  step "exports" bash tests/windows/exports_check.sh i686-w64-mingw32-objdump "$build/bin" || true
  wine_t0=$SECONDS
  # Wine draws the window frames itself: the virtual display has no window
  # manager, and the screenshot should show the dialog's caption.
  step "wine prefix" bash -c 'wineboot -i >/dev/null 2>&1 &&
    wine reg add "HKCU\Software\Wine\X11 Driver" /v Decorated /d N /f >/dev/null 2>&1;
    wineserver -w' || true
  # Each step runs in a Wine session of its own: the server's desktop belongs
  # to the display it started on.
  session=(bash tests/windows/wine_session.sh)
  # Programs that show no window run without a display: there a message box
  # fails at once and its text goes to standard error, as the shared suite
  # expects. The dialog tests get a virtual display.
  step "wine tests" env -u DISPLAY "${session[@]}" ctest --test-dir "$build" --output-on-failure \
    --no-tests=error -j"$jobs" -LE display --timeout 900 || true
  step "wine dialog tests" "${xvfb[@]}" "${session[@]}" ctest --test-dir "$build" \
    --output-on-failure --no-tests=error -L display --timeout 900 || true
  if [ "$tool_built" -eq 1 ]; then
    step "file exchange" env -u DISPLAY "${session[@]}" bash tests/windows/exchange_test.sh \
      "$build/bin" "$build/host-tool/tools/vrn" "$build/exchange" || true
  fi
  mkdir -p "$build/artifacts"
  step "dialog screenshot" "${xvfb[@]}" "${session[@]}" bash tests/windows/dialog_screenshot.sh \
    "$build/bin" "$build/artifacts/filter-dialog.png" || true
  echo "windows: Wine steps took $((SECONDS - wine_t0))s"
fi

echo
echo "=== windows summary ($((SECONDS - started))s)"
for entry in "${summary[@]}"; do
  echo "  $entry"
done
exit "$status"
